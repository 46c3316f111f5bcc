// A loopback web server playing the host that shows MCP Apps: it frames a page, answers
// the page's handshake with a host context in the asked theme, and feeds it a tool's
// input and result. It also serves map tiles for the map page.
import http from "node:http";
import zlib from "node:zlib";

function crc32(buf) {
  let c, crc = 0xffffffff;
  for (const b of buf) {
    c = (crc ^ b) & 0xff;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

// A 256 by 256 PNG of one colour, with a darker grid line so tiles show as tiles.
function tilePng(r, g, b) {
  const size = 256;
  const raw = Buffer.alloc((size * 3 + 1) * size);
  for (let y = 0; y < size; y++) {
    raw[y * (size * 3 + 1)] = 0;
    for (let x = 0; x < size; x++) {
      const edge = x === 0 || y === 0;
      const o = y * (size * 3 + 1) + 1 + x * 3;
      raw[o] = edge ? r * 0.8 : r;
      raw[o + 1] = edge ? g * 0.8 : g;
      raw[o + 2] = edge ? b * 0.8 : b;
    }
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", zlib.deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const hostVariables = {
  light: { "--color-text-primary": "#202124", "--font-heading-md-size": "1.25rem", "--color-text-secondary": "" },
  dark: {
    "--color-background-primary": "#16181c",
    "--color-text-primary": "light-dark(#202124, #eceff1)",
    "--font-heading-md-size": "1.25rem",
  },
};

function hostPage(name, theme) {
  return `<!DOCTYPE html><html><head><meta charset="UTF-8"><title>host</title>
<style>body{margin:0;background:${theme === "dark" ? "#101114" : "#fafafa"}} iframe{border:0;width:900px;height:700px;display:block}</style>
</head><body><iframe id="app" src="/page/${name}"></iframe><script>
const frame = document.getElementById("app");
window.__host = { initialized: false, sizes: [], initializeRequests: [], other: [] };
function send(message) { frame.contentWindow.postMessage(message, "*"); }
window.addEventListener("message", async (event) => {
  if (event.source !== frame.contentWindow) return;
  const msg = event.data;
  if (msg.method === "ui/initialize") {
    window.__host.initializeRequests.push(msg);
    send({ jsonrpc: "2.0", id: msg.id, result: { protocolVersion: "2026-01-26", hostInfo: { name: "loopback-host", version: "1" },
      hostContext: { theme: ${JSON.stringify(theme)}, displayMode: "inline",
        styles: { variables: ${JSON.stringify(hostVariables[theme])} } } } });
  } else if (msg.method === "ui/notifications/initialized") {
    window.__host.initialized = true;
    const call = await (await fetch("/call/${name}")).json();
    send({ jsonrpc: "2.0", method: "ui/notifications/tool-input", params: { arguments: call.arguments } });
    send({ jsonrpc: "2.0", method: "ui/notifications/tool-result", params: call.result });
  } else if (msg.method === "ui/notifications/size-changed") {
    window.__host.sizes.push(msg.params);
  } else {
    window.__host.other.push(msg);
  }
});
</script></body></html>`;
}

// A host that only records what the page sends and lets the test post messages; it
// answers the handshake, or refuses it with ?refuse.
function bridgeHostPage(name, refuse) {
  return `<!DOCTYPE html><html><head><meta charset="UTF-8"><title>bridge host</title>
<style>body{margin:0} iframe{border:0;width:900px;height:700px;display:block}</style>
</head><body><iframe id="app" src="/page/${name}"></iframe><script>
const frame = document.getElementById("app");
window.__received = [];
window.send = (message) => frame.contentWindow.postMessage(message, "*");
window.addEventListener("message", (event) => {
  if (event.source !== frame.contentWindow) return;
  const msg = event.data;
  window.__received.push(msg);
  if (msg.method === "ui/initialize") {
    send(${refuse} ? { jsonrpc: "2.0", id: msg.id, error: { code: -32601, message: "no apps here" } }
      : { jsonrpc: "2.0", id: msg.id, result: { hostContext: { theme: "light", styles: { variables: {
          "--color-text-primary": "#123456", "--probe-color": "light-dark(#000, #fff)" },
          css: { fonts: "/* first fonts */" } } } } });
  }
});
</script></body></html>`;
}

// Serves host pages for `pages` ({name: {page, arguments, result}}) and the tiles.
export async function startHost(pages) {
  const tiles = { light: tilePng(232, 236, 240), dark: tilePng(38, 42, 48) };
  const seen = { tiles: 0 };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://localhost");
    const parts = url.pathname.split("/").filter(Boolean);
    if (parts[0] === "host") {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(hostPage(parts[1], url.searchParams.get("theme") || "light"));
    } else if (parts[0] === "bridge") {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(bridgeHostPage(parts[1], url.searchParams.has("refuse")));
    } else if (parts[0] === "page" && pages[parts[1]]) {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(pages[parts[1]].page);
    } else if (parts[0] === "call" && pages[parts[1]]) {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ arguments: pages[parts[1]].arguments, result: pages[parts[1]].result }));
    } else if (parts[0] === "light_all" || parts[0] === "dark_all") {
      seen.tiles++;
      res.writeHead(200, { "content-type": "image/png" });
      res.end(parts[0] === "light_all" ? tiles.light : tiles.dark);
    } else if (parts[0] === "favicon.ico") {
      res.writeHead(204);
      res.end();
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { port: server.address().port, seen, close: () => new Promise((r) => server.close(r)) };
}
