// The MCP app proxy in headless Chromium: a host page on another loopback port frames
// `/mcp-app-proxy`, hands it an app by "ui/notifications/sandbox-resource-ready", and the
// app shows in the guest frame loaded from the guest server; its message reaches the
// host. The screenshot is kept beside the build.
//   node serve_browser.mjs <tests/peers> <tovan> <tests/browser> <screenshot folder>
import assert from "node:assert/strict";
import { existsSync, mkdirSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";

import { KEY, run, startServe } from "./serve_harness.mjs";

const [browserDeps, shots] = process.argv.slice(4);
const puppeteer = createRequire(resolve(browserDeps, "package.json"))("puppeteer-core");
const chromium = "/usr/bin/chromium";

const app = `<!DOCTYPE html><html><head><title>app</title></head><body style="background:#fff">
<h1 id="hello" style="color:#0a5">Hello from the app</h1>
<script>window.parent.postMessage({ jsonrpc: "2.0", method: "app/hello", params: { scheme: window.matchMedia("(prefers-color-scheme: dark)").matches } }, "*");</script>
</body></html>`;

function hostPage(proxyUrl) {
  return `<!DOCTYPE html><html><body style="margin:0">
<iframe id="proxy" src="${proxyUrl}" style="width:800px;height:300px;border:1px solid #999"></iframe>
<script>
window.__received = [];
const frame = document.getElementById("proxy");
window.addEventListener("message", (event) => {
  if (event.source !== frame.contentWindow) return;
  window.__received.push(event.data);
  if (event.data.method === "ui/notifications/sandbox-proxy-ready") {
    frame.contentWindow.postMessage({ jsonrpc: "2.0", method: "ui/notifications/sandbox-resource-ready", params: { html: ${JSON.stringify(app).replaceAll("</", "<\\/")} } }, "*");
  }
});
</script></body></html>`;
}

await run("proxy page in a browser: the app shows and talks to its host", async (cleanup) => {
  assert.ok(existsSync(chromium), `${chromium} is missing: run scripts/setup.sh --tests`);
  const server = await startServe();
  cleanup.push(async () => {
    await server.stop();
    rmSync(server.root, { recursive: true, force: true });
  });
  const proxyUrl = `${server.url}/mcp-app-proxy?secret=${KEY}&color_scheme=dark`;
  const host = createServer((req, res) => {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(hostPage(proxyUrl));
  });
  await new Promise((r) => host.listen(0, "127.0.0.1", r));
  cleanup.push(() => new Promise((r) => host.close(r)));

  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: ["--no-sandbox", "--disable-gpu"] });
  cleanup.push(() => browser.close());
  const page = await browser.newPage();
  await page.setViewport({ width: 820, height: 320 });
  await page.goto(`http://127.0.0.1:${host.address().port}/`);
  const consoleLines = [];
  page.on("console", (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
  await page
    .waitForFunction(() => window.__received.some((m) => m.method === "app/hello"), { timeout: 20000 })
    .catch(async (e) => {
      const got = await page.evaluate(() => window.__received);
      throw new Error(`${e.message}; received ${JSON.stringify(got)}; console ${consoleLines.join(" | ")}`);
    });
  const hello = (await page.evaluate(() => window.__received)).find((m) => m.method === "app/hello");
  // The dark scheme of the proxy's URL reached the app's matchMedia.
  assert.equal(hello.params.scheme, true);
  const guest = page.frames().find((f) => f.url().includes("/mcp-app-guest?nonce="));
  assert.ok(guest, page.frames().map((f) => f.url()).join(" "));
  assert.notEqual(new URL(guest.url()).port, String(server.port));
  assert.equal(await guest.$eval("#hello", (e) => e.textContent), "Hello from the app");
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: join(shots, "mcp_app_proxy.png") });
});
