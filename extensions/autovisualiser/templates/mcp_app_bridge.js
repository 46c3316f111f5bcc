var McpAppBridge = (function () {
  "use strict";
  var _nextId = 1;
  var _currentData = null;
  var _onData = null;
  var _onTheme = null;
  var _extractData = null;
  var _displayMode = "inline";
  var _probe = null;
  var _probeCache = {};
  var _appName = "autovisualiser";

  function post(message) { window.parent.postMessage(message, "*"); }

  function sendRequest(method, params) {
    var id = _nextId++;
    return new Promise(function (resolve, reject) {
      function listener(event) {
        if (event.source !== window.parent) return;
        var msg = event.data;
        if (!msg || msg.id !== id) return;
        // The first answer decides; one with neither a result nor an error leaves the
        // request pending.
        window.removeEventListener("message", listener);
        if (msg.result) resolve(msg.result);
        else if (msg.error) reject(msg.error);
      }
      window.addEventListener("message", listener);
      post({ jsonrpc: "2.0", id: id, method: method, params: params });
    });
  }

  function notify(method, params) { post({ jsonrpc: "2.0", method: method, params: params }); }

  function defaultExtractData(msg) {
    var p = msg.params || {};
    if (p.structuredContent) return p.structuredContent.data || p.structuredContent;
    if (p.arguments) return p.arguments.data || p.arguments;
    return null;
  }

  function applyTheme(ctx) {
    if (!ctx) return;
    _probeCache = {};
    var root = document.documentElement;
    if (ctx.theme) root.style.colorScheme = ctx.theme;
    if (ctx.displayMode) {
      _displayMode = ctx.displayMode;
      root.setAttribute("data-display-mode", ctx.displayMode);
    }
    var vars = ctx.styles && ctx.styles.variables;
    if (vars) {
      Object.keys(vars).forEach(function (name) {
        if (vars[name]) root.style.setProperty(name, vars[name]);
      });
    }
    var fonts = ctx.styles && ctx.styles.css && ctx.styles.css.fonts;
    if (fonts && !document.getElementById("mcp-host-fonts")) {
      var style = document.createElement("style");
      style.id = "mcp-host-fonts";
      style.textContent = fonts;
      document.head.appendChild(style);
    }
    if (_onTheme) _onTheme();
  }

  function resolveColor(raw) {
    if (!raw || raw.indexOf("light-dark(") === -1) return raw;
    if (Object.prototype.hasOwnProperty.call(_probeCache, raw)) return _probeCache[raw];
    if (!_probe) {
      _probe = document.createElement("div");
      _probe.style.cssText = "position:absolute;width:0;height:0;overflow:hidden;pointer-events:none;";
      document.body.appendChild(_probe);
    }
    _probe.style.color = raw;
    var resolved = getComputedStyle(_probe).color;
    _probeCache[raw] = resolved;
    return resolved;
  }

  function cssVar(name) {
    return resolveColor(getComputedStyle(document.documentElement).getPropertyValue(name).trim());
  }

  function reportSize() {
    // The host sizes the frame in these modes; reporting would loop when it returns inline.
    if (_displayMode === "fullscreen" || _displayMode === "pip") return;
    var b = document.body, d = document.documentElement;
    var height = Math.max(b.scrollHeight, b.offsetHeight, d.scrollHeight, d.offsetHeight);
    notify("ui/notifications/size-changed", { width: b.scrollWidth, height: height });
  }

  function positionTooltip(tooltipEl, event, offsetX, offsetY) {
    var ox = offsetX || 10, oy = offsetY || -10;
    var el = tooltipEl instanceof HTMLElement ? tooltipEl : (tooltipEl && tooltipEl.node ? tooltipEl.node() : null);
    if (!el) return;
    var w = el.offsetWidth || 150, h = el.offsetHeight || 40;
    var x = event.pageX + ox, y = event.pageY + oy;
    if (x + w > window.innerWidth - 8) x = event.pageX - w - ox;
    if (y + h > window.innerHeight - 8) y = event.pageY - h - Math.abs(oy);
    x = Math.max(8, x);
    y = Math.max(8, y);
    el.style.left = x + "px";
    el.style.top = y + "px";
  }

  function showError(message) {
    var loading = document.getElementById("loadingIndicator");
    if (loading) loading.classList.add("hidden");
    var box = document.createElement("div");
    box.style.padding = "24px";
    box.style.textAlign = "center";
    box.style.color = cssVar("--color-text-secondary") || "#878787";
    box.style.fontSize = "14px";
    box.style.fontFamily = cssVar("--font-sans") || "sans-serif";
    box.textContent = "Unable to render visualization: " + message;
    document.body.appendChild(box);
  }

  function onMessage(event) {
    if (event.source !== window.parent) return;
    var msg = event.data;
    if (!msg || typeof msg !== "object" || msg.jsonrpc !== "2.0") return;
    if (msg.method === "ui/notifications/tool-result" || msg.method === "ui/notifications/tool-input") {
      var data = _extractData(msg);
      if (data) {
        _currentData = data;
        _onData(data);
      }
    } else if (msg.method === "ui/notifications/host-context-changed") {
      applyTheme(msg.params);
    } else if (msg.method === "ui/resource-teardown" && msg.id) {
      post({ jsonrpc: "2.0", id: msg.id, result: {} });
    }
  }

  function init(options) {
    _appName = options.appName || "autovisualiser";
    _onData = options.onData;
    _onTheme = options.onTheme || null;
    _extractData = options.extractData || defaultExtractData;
    if (typeof ResizeObserver !== "undefined") new ResizeObserver(reportSize).observe(document.body);
    window.addEventListener("resize", reportSize);
    window.addEventListener("message", onMessage);
    sendRequest("ui/initialize", {
      protocolVersion: "2026-01-26",
      appInfo: { name: _appName, version: "1.0.0" },
      appCapabilities: { availableDisplayModes: ["inline", "fullscreen"] }
    }).then(function (r) {
      applyTheme(r.hostContext || r);
      notify("ui/notifications/initialized", {});
      reportSize();
    }).catch(function (err) {
      console.warn("[" + _appName + "] init failed:", err);
      reportSize();
    });
  }

  return {
    init: init,
    cssVar: cssVar,
    reportSize: reportSize,
    positionTooltip: positionTooltip,
    showError: showError,
    get currentData() { return _currentData; },
    get displayMode() { return _displayMode; }
  };
})();
