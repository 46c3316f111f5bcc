// The sandbox page: announces itself to its host, stores the app's HTML with the
// transport, shows it in a sandboxed frame from the guest server and relays messages.
#include "tovan/acp_http/app_proxy.hpp"

namespace tovan::acp_http::mcp_app_proxy {

namespace {

// The script registers its message listener before it posts sandbox-proxy-ready, so the host's
// reply cannot arrive unheard. A sandbox-resource-ready message starts a new guest frame,
// replacing the old one, and is not passed on; other object messages from the host go to the
// guest, and theme changes are also applied here. Messages are sorted by event.source, so those
// from windows other than the parent and the current guest are ignored. The frame is attached only
// after the store request has returned its URL; on failure a notice takes its place.
constexpr std::string_view kTemplate = R"PAGE(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<meta name="referrer" content="no-referrer">
<meta name="color-scheme" content="light dark">
<meta http-equiv="Content-Security-Policy" content="{{OUTER_CSP}}">
<title>MCP App Sandbox</title>
<style>
html, body { margin: 0; padding: 0; height: 100%; width: 100%; overflow: hidden; }
iframe { height: 100%; width: 100%; border: none; }
</style>
</head>
<body>
<script>
(function () {
  "use strict";
  var guestIframe = null;

  function getProxyBaseUrl() {
    var path = window.location.pathname;
    var at = path.lastIndexOf("/mcp-app-proxy");
    return window.location.origin + (at >= 0 ? path.slice(0, at) : "");
  }

  function getProxyParams() {
    var query = new URLSearchParams(window.location.search);
    var scheme = query.get("color_scheme");
    return {
      secret: query.get("secret") || "",
      colorScheme: scheme === "light" || scheme === "dark" ? scheme : null,
      baseUrl: getProxyBaseUrl()
    };
  }

  function applyProxyColorScheme(scheme) {
    var value = scheme || getProxyParams().colorScheme || "light dark";
    document.documentElement.style.colorScheme = value;
    if (document.body) document.body.style.colorScheme = value;
    if (guestIframe) guestIframe.style.setProperty("color-scheme", value);
  }

  function createColorSchemePrelude(scheme) {
    var host = scheme === "dark" ? "dark" : "light";
    var open = "<scr" + "ipt>";
    var close = "</scr" + "ipt>";
    var script =
      "(function () {" +
      "var nativeMatchMedia = window.matchMedia ? window.matchMedia.bind(window) : null;" +
      "function normalizeColorScheme(v) { return v === 'dark' ? 'dark' : 'light'; }" +
      "function setHostColorScheme(v) {" +
      "  var s = normalizeColorScheme(v); window.__mcpHostColorScheme = s;" +
      "  document.documentElement.style.colorScheme = s;" +
      "  if (document.body) document.body.style.colorScheme = s;" +
      "  var m = document.querySelector('meta[name=\"color-scheme\"]'); if (m) m.setAttribute('content', s);" +
      "}" +
      "setHostColorScheme('" + host + "');" +
      "document.addEventListener('DOMContentLoaded', function () { setHostColorScheme(window.__mcpHostColorScheme); });" +
      "if (nativeMatchMedia) {" +
      "  window.matchMedia = function (query) {" +
      "    var q = String(query).replace(/\\s+/g, ' ').trim().toLowerCase();" +
      "    if (q === '(prefers-color-scheme: dark)' || q === '(prefers-color-scheme: light)') {" +
      "      var want = q === '(prefers-color-scheme: dark)' ? 'dark' : 'light';" +
      "      return { matches: window.__mcpHostColorScheme === want, media: query, onchange: null," +
      "        addListener: function () {}, removeListener: function () {}," +
      "        addEventListener: function () {}, removeEventListener: function () {}," +
      "        dispatchEvent: function () { return false; } };" +
      "    }" +
      "    return nativeMatchMedia(query);" +
      "  };" +
      "}" +
      "window.addEventListener('message', function (event) {" +
      "  var d = event.data;" +
      "  if (d && typeof d === 'object' && d.method === 'ui/notifications/host-context-changed' && d.params &&" +
      "      (d.params.theme === 'light' || d.params.theme === 'dark')) setHostColorScheme(d.params.theme);" +
      "});" +
      "})();";
    return '<meta name="color-scheme" content="' + host + '">' +
      '<style id="mcp-app-host-color-scheme">:root { color-scheme: ' + host + '; } html, body { background-color: transparent; }</style>' +
      open + script + close;
  }

  function injectGuestColorScheme(html, scheme) {
    if (!scheme) return html;
    var prelude = createColorSchemePrelude(scheme);
    var out = html.replace(/<meta\s[^>]*name\s*=\s*(["'])color-scheme\1[^>]*>/gi, "");
    var head = /<head\b[^>]*>/i.exec(out);
    if (head) return out.slice(0, head.index + head[0].length) + prelude + out.slice(head.index + head[0].length);
    var root = /<html\b[^>]*>/i.exec(out);
    if (root) {
      return out.slice(0, root.index + root[0].length) + "<head>" + prelude + "</head>" + out.slice(root.index + root[0].length);
    }
    return prelude + out;
  }

  function renderSandboxError(message) {
    if (guestIframe && guestIframe.parentNode) guestIframe.parentNode.removeChild(guestIframe);
    guestIframe = null;
    document.body.innerHTML = "";
    var notice = document.createElement("div");
    notice.setAttribute("role", "alert");
    notice.style.cssText =
      "box-sizing:border-box; width:100%; height:100%; padding:16px; color:CanvasText; background:transparent; font:13px system-ui, sans-serif;";
    notice.textContent = message;
    document.body.appendChild(notice);
  }

  async function storeGuestHtml(html) {
    var params = getProxyParams();
    var meta = document.querySelector('meta[http-equiv="Content-Security-Policy"]');
    var response = await fetch(params.baseUrl + "/mcp-app-guest", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ secret: params.secret, html: html, csp: meta ? meta.getAttribute("content") || "" : "" })
    });
    if (!response.ok) throw new Error("Failed to store guest HTML: " + response.status);
    var answer = await response.json();
    if (typeof answer.guestUrl !== "string") throw new Error("Guest URL missing from store response");
    return answer.guestUrl;
  }

  async function createGuestIframe(html, permissions) {
    if (guestIframe && guestIframe.parentNode) guestIframe.parentNode.removeChild(guestIframe);
    var frame = document.createElement("iframe");
    guestIframe = frame;
    frame.setAttribute("sandbox", "allow-scripts allow-same-origin allow-forms");
    frame.referrerPolicy = "no-referrer";
    var allow = [];
    if (permissions) {
      if (permissions.camera === true) allow.push("camera");
      if (permissions.microphone === true) allow.push("microphone");
      if (permissions.geolocation === true) allow.push("geolocation");
      if (permissions.clipboardWrite === true) allow.push("clipboard-write");
    }
    if (allow.length) frame.setAttribute("allow", allow.join("; "));
    var scheme = getProxyParams().colorScheme;
    frame.style.cssText =
      "width:100%; height:100%; border:none; background-color:transparent; color-scheme:" + (scheme || "light dark") + ";";
    try {
      frame.src = await storeGuestHtml(injectGuestColorScheme(html, scheme));
    } catch (error) {
      console.error("Failed to store MCP app guest HTML:", error);
      renderSandboxError("Unable to load MCP app sandbox.");
      return;
    }
    document.body.appendChild(frame);
  }

  function handleHostMessage(data) {
    if (!data || typeof data !== "object") return;
    if (data.method === "ui/notifications/host-context-changed" && data.params &&
        (data.params.theme === "light" || data.params.theme === "dark")) {
      applyProxyColorScheme(data.params.theme);
    } else if (data.method === "ui/notifications/sandbox-resource-ready") {
      var params = data.params || {};
      createGuestIframe(typeof params.html === "string" ? params.html : "", params.permissions || null);
      return;
    }
    if (guestIframe && guestIframe.contentWindow) guestIframe.contentWindow.postMessage(data, "*");
  }

  function handleGuestMessage(data) {
    if (!data || typeof data !== "object") return;
    window.parent.postMessage(data, "*");
  }

  function handleMessage(event) {
    if (event.source === window.parent) {
      handleHostMessage(event.data);
    } else if (guestIframe && event.source === guestIframe.contentWindow) {
      handleGuestMessage(event.data);
    }
  }

  window.addEventListener("message", handleMessage);
  applyProxyColorScheme();
  window.parent.postMessage({ jsonrpc: "2.0", method: "ui/notifications/sandbox-proxy-ready", params: {} }, "*");
})();
</script>
</body>
</html>
)PAGE";

}  // namespace

// Returns a view of static text, so the caller must copy it before filling in {{OUTER_CSP}}. The
// page later reads the filled-in policy from that meta tag and posts it with the guest HTML, so
// renaming or moving the tag would leave the guest without a policy. Its script also relies on the
// paths /mcp-app-proxy and /mcp-app-guest and on the JSON fields secret, html, csp and guestUrl,
// which must stay in step with the handlers. The script tags inside its strings are split in two
// because a literal closing tag would end the page's own script.
std::string_view proxy_page_template() { return kTemplate; }

}  // namespace tovan::acp_http::mcp_app_proxy
