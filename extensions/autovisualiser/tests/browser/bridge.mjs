// The page side of the MCP Apps bridge, as the chart page that `tovan mcp autovisualiser`
// serves carries it, driven message by message from a loopback host page.
//   node bridge.mjs <tests/browser folder> <tovan>
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { after, before, test } from "node:test";

import { startHost } from "./host.mjs";
import { startServer } from "./stdio_client.mjs";

const [browserDeps, builtProgram] = process.argv.slice(2);
const tovan = process.env.TOVAN_PROGRAM_UNDER_TEST || builtProgram;
const require = createRequire(path.join(browserDeps, "package.json"));
const puppeteer = require("puppeteer-core");
const chromium = "/usr/bin/chromium";

let host, browser;
const pages = {};

before(async () => {
  assert.ok(fs.existsSync(chromium), `${chromium} is missing: run scripts/setup.sh --tests`);
  host = await startHost(pages);
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "av-root-"));
  const server = startServer(tovan, ["mcp", "autovisualiser"], { TOVAN_PATH_ROOT: root });
  await server.request("initialize", { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "t", version: "1" } });
  server.notify("notifications/initialized", {});
  const read = await server.request("resources/read", { uri: "ui://autovisualiser/chart" });
  pages.chart = { page: read.result.contents[0].text };
  await server.close();
  fs.rmSync(root, { recursive: true, force: true });
  browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: ["--no-sandbox", "--disable-gpu"] });
});

after(async () => {
  await browser?.close();
  await host?.close();
});

const chartData = { type: "bar", labels: ["a", "b"], datasets: [{ label: "x", data: [1, 2] }] };

async function open(query = "") {
  const page = await browser.newPage();
  await page.setViewport({ width: 920, height: 720 });
  const consoleLines = [];
  page.on("console", (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
  await page.goto(`http://127.0.0.1:${host.port}/bridge/chart${query}`);
  const frame = await (await page.waitForSelector("#app")).contentFrame();
  await page.waitForFunction(() => window.__received.some((m) => m.method === "ui/initialize"));
  const received = () => page.evaluate(() => window.__received);
  const send = (m) => page.evaluate((msg) => window.send(msg), m);
  const settle = () => new Promise((r) => setTimeout(r, 200));
  return { page, frame, consoleLines, received, send, settle };
}

test("the handshake is the one request, and data comes from the input's data and the result's structured content", async () => {
  const { page, frame, received, send, settle } = await open();
  await page.waitForFunction(() => window.__received.some((m) => m.method === "ui/notifications/initialized"));
  let msgs = await received();
  const requests = msgs.filter((m) => m.id !== undefined);
  assert.equal(requests.length, 1);
  assert.equal(requests[0].id, 1);
  assert.equal(requests[0].params.protocolVersion, "2026-01-26");
  assert.deepEqual(requests[0].params.appCapabilities, { availableDisplayModes: ["inline", "fullscreen"] });
  assert.ok(msgs.some((m) => m.method === "ui/notifications/size-changed"));

  const current = () => frame.evaluate(() => McpAppBridge.currentData);
  await send({ jsonrpc: "1.0", method: "ui/notifications/tool-input", params: { arguments: { data: chartData } } });
  await send({ jsonrpc: "2.0", method: "ui/notifications/tool-result", params: { content: [{ type: "text", text: "failed" }], isError: true } });
  await send({ jsonrpc: "2.0", method: "ui/notifications/other", params: { arguments: { data: chartData } } });
  await settle();
  assert.equal(await current(), null);
  assert.equal(await frame.evaluate(() => document.getElementById("loadingIndicator").classList.contains("hidden")), false);

  await send({ jsonrpc: "2.0", method: "ui/notifications/tool-input", params: { arguments: { data: chartData } } });
  await settle();
  assert.deepEqual(await current(), chartData);
  const whole = { ...chartData, title: "whole" };
  await send({ jsonrpc: "2.0", method: "ui/notifications/tool-result", params: { structuredContent: whole } });
  await settle();
  assert.deepEqual(await current(), whole);
  assert.equal(await frame.evaluate(() => document.getElementById("chartTitle").textContent), "whole");
  await page.close();
});

test("teardown is answered only for a truthy id", async () => {
  const { page, received, send, settle } = await open();
  await send({ jsonrpc: "2.0", id: 7, method: "ui/resource-teardown", params: {} });
  await send({ jsonrpc: "2.0", id: 0, method: "ui/resource-teardown", params: {} });
  await send({ jsonrpc: "2.0", method: "ui/resource-teardown", params: {} });
  await settle();
  const answers = (await received()).filter((m) => "result" in m);
  assert.deepEqual(answers, [{ jsonrpc: "2.0", id: 7, result: {} }]);
  await page.close();
});

test("theme: empty tokens keep earlier values, fonts go in once, light-dark tokens follow the scheme", async () => {
  const { page, frame, send, settle } = await open();
  await page.waitForFunction(() => window.__received.some((m) => m.method === "ui/notifications/initialized"));
  const token = (name) => frame.evaluate((n) => McpAppBridge.cssVar(n), name);
  assert.equal(await token("--color-text-primary"), "#123456");
  assert.equal(await token("--probe-color"), "rgb(0, 0, 0)");
  await send({ jsonrpc: "2.0", method: "ui/notifications/host-context-changed",
    params: { theme: "dark", styles: { variables: { "--color-text-primary": "" }, css: { fonts: "/* second fonts */" } } } });
  await settle();
  assert.equal(await token("--color-text-primary"), "#123456");
  assert.equal(await token("--probe-color"), "rgb(255, 255, 255)");
  const fonts = await frame.evaluate(() => [...document.querySelectorAll("#mcp-host-fonts")].map((e) => e.textContent));
  assert.deepEqual(fonts, ["/* first fonts */"]);
  await page.close();
});

test("no size reports in fullscreen until the host returns to inline", async () => {
  const { page, frame, received, send, settle } = await open();
  await page.waitForFunction(() => window.__received.some((m) => m.method === "ui/notifications/initialized"));
  await send({ jsonrpc: "2.0", method: "ui/notifications/host-context-changed", params: { displayMode: "fullscreen" } });
  await settle();
  const sizes = async () => (await received()).filter((m) => m.method === "ui/notifications/size-changed").length;
  const before = await sizes();
  await send({ jsonrpc: "2.0", method: "ui/notifications/tool-input", params: { arguments: { data: chartData } } });
  await new Promise((r) => setTimeout(r, 400));
  await frame.evaluate(() => McpAppBridge.reportSize());
  assert.equal(await sizes(), before);
  assert.equal(await frame.evaluate(() => document.documentElement.getAttribute("data-display-mode")), "fullscreen");
  await send({ jsonrpc: "2.0", method: "ui/notifications/host-context-changed", params: { displayMode: "inline" } });
  await settle();
  await frame.evaluate(() => McpAppBridge.reportSize());
  assert.ok((await sizes()) > before);
  await page.close();
});

test("tooltips stay inside the window and errors add one box each", async () => {
  const { page, frame } = await open();
  const placed = await frame.evaluate(() => {
    const el = document.createElement("div");
    el.style.cssText = "position:absolute;width:100px;height:20px";
    document.body.appendChild(el);
    McpAppBridge.positionTooltip(el, { pageX: window.innerWidth - 20, pageY: 2 });
    return { left: parseFloat(el.style.left), top: parseFloat(el.style.top), pointer: window.innerWidth - 20 };
  });
  assert.ok(placed.left + 100 <= placed.pointer, JSON.stringify(placed));
  assert.equal(placed.top, 8);
  const boxes = await frame.evaluate(() => {
    McpAppBridge.showError("first");
    McpAppBridge.showError("<b>second</b>");
    return [...document.body.children].filter((e) => e.textContent.startsWith("Unable to render visualization: "))
      .map((e) => e.textContent);
  });
  assert.deepEqual(boxes, ["Unable to render visualization: first", "Unable to render visualization: <b>second</b>"]);
  await page.close();
});

test("a refused handshake warns, sends no initialized notice and still draws", async () => {
  const { page, frame, consoleLines, received, send } = await open("?refuse");
  await page.waitForFunction(() => window.__received.some((m) => m.method === "ui/notifications/size-changed"));
  await send({ jsonrpc: "2.0", method: "ui/notifications/tool-result", params: { structuredContent: chartData } });
  await frame.waitForSelector("#chartRoot canvas");
  assert.ok(consoleLines.some((l) => l.startsWith("warn: [autovisualiser-chart] init failed:")), consoleLines.join("\n"));
  assert.ok(!(await received()).some((m) => m.method === "ui/notifications/initialized"));
  await page.close();
});
