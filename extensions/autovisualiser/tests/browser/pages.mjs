// Every page of the autovisualiser, as `tovan mcp autovisualiser` serves it, drawn by
// headless Chromium inside a loopback host page, in the light and the dark theme.
//   node pages.mjs <tests/browser folder> <tovan> [screenshot folder]
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { after, before, test } from "node:test";

import { startHost } from "./host.mjs";
import { startServer } from "./stdio_client.mjs";

const [browserDeps, builtProgram, shotsArg] = process.argv.slice(2);
const tovan = process.env.TOVAN_PROGRAM_UNDER_TEST || builtProgram;
const require = createRequire(path.join(browserDeps, "package.json"));
const puppeteer = require("puppeteer-core");
const chromium = "/usr/bin/chromium";
const shots = shotsArg || fs.mkdtempSync(path.join(os.tmpdir(), "av-pages-"));

// One call per tool, and what shows that the page drew it.
const calls = {
  chart: {
    tool: "show_chart",
    drawn: "#chartRoot canvas",
    arguments: { data: { type: "line", title: "Monthly Sales", subtitle: "First quarter", labels: ["Jan", "Feb", "Mar"],
      datasets: [{ label: "Product A", data: [65, 59, 80] }, { label: "Product B", data: [28, 48, 40] }] } },
  },
  sankey: {
    tool: "render_sankey",
    drawn: ".node rect",
    arguments: { data: { nodes: [{ name: "Visits" }, { name: "Sign-ups" }, { name: "Bounced" }, { name: "Paid" }],
      links: [{ source: "Visits", target: "Sign-ups", value: 40 }, { source: "Visits", target: "Bounced", value: 60 },
        { source: "Sign-ups", target: "Paid", value: 15 }, { source: "Paid", target: "Visits", value: 5 }] } },
  },
  radar: {
    tool: "render_radar",
    drawn: "#radarChart",
    arguments: { data: { labels: ["Speed", "Strength", "Endurance", "Agility", "Intelligence"],
      datasets: [{ label: "Player 1", data: [85, 70, 90, 75, 80] }, { label: "Player 2", data: [75, 85, 80, 90, 70] }] } },
  },
  donut: {
    tool: "render_donut",
    drawn: ".chart-card canvas",
    arguments: { data: [{ values: [{ label: "Marketing", value: 25000 }, { label: "Development", value: 35000 }], title: "Budget" },
      { values: [45000, 38000], labels: ["Product A", "Product B"], type: "pie" }] },
  },
  treemap: {
    tool: "render_treemap",
    drawn: ".treemap-rect",
    arguments: { data: { name: "Root", children: [{ name: "Group A", children: [
      { name: "Item 1", value: 100, category: "Type1" }, { name: "Item 2", value: 200, category: "Type2" }] },
      { name: "Item 3", value: 150, category: "Type1" }] } },
  },
  chord: {
    tool: "render_chord",
    drawn: ".chord-ribbon",
    arguments: { data: { labels: ["North America", "Europe", "Asia", "Africa"],
      matrix: [[0, 15, 25, 8], [18, 0, 20, 12], [22, 18, 0, 15], [5, 10, 18, 0]] } },
  },
  map: {
    tool: "render_map",
    drawn: ".custom-marker, .marker-cluster",
    arguments: { data: { title: "Store Locations", markers: [
      { lat: 37.7749, lng: -122.4194, name: "SF <Store>", value: 150000 },
      { lat: 40.7128, lng: -74.006, name: "NYC Store", value: 200000 },
      { lat: 41.8781, lng: -87.6298, name: "Chicago", value: 90000 }] } },
  },
  mermaid: {
    tool: "render_mermaid",
    drawn: "#mermaidOutput svg",
    arguments: { mermaid_code: "graph TD;\n    A[Start]-->B{Check};\n    B-->C[Draw];\n    B-->D[Explain];\n" },
  },
};

let host, server, browser, root;
const pages = {};

before(async () => {
  assert.ok(fs.existsSync(chromium), `${chromium} is missing: run scripts/setup.sh --tests`);
  host = await startHost(pages);
  root = fs.mkdtempSync(path.join(os.tmpdir(), "av-root-"));
  server = startServer(tovan, ["mcp", "autovisualiser"], {
    TOVAN_PATH_ROOT: root,
    TOVAN_AUTOVISUALISER_TILE_HOST: `http://{s}.localhost:${host.port}`,
  });
  const init = await server.request("initialize", { protocolVersion: "2025-06-18", capabilities: {},
    clientInfo: { name: "browser-test", version: "1" } });
  assert.equal(init.result.serverInfo.name, "tovan-autovisualiser");
  server.notify("notifications/initialized", {});
  for (const [name, call] of Object.entries(calls)) {
    const read = await server.request("resources/read", { uri: `ui://autovisualiser/${name}` });
    const result = await server.request("tools/call", { name: call.tool, arguments: call.arguments });
    assert.equal(result.result.isError, false, JSON.stringify(result));
    pages[name] = { page: read.result.contents[0].text, arguments: call.arguments, result: result.result };
  }
  browser = await puppeteer.launch({ executablePath: chromium, headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--host-resolver-rules=MAP *.localhost 127.0.0.1"] });
});

after(async () => {
  await browser?.close();
  await server?.close();
  await host?.close();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

async function show(name, theme) {
  const page = await browser.newPage();
  await page.setViewport({ width: 920, height: 720 });
  const problems = [];
  page.on("console", (m) => { if (m.type() === "error") problems.push(`console: ${m.text()}`); });
  page.on("pageerror", (e) => problems.push(`exception: ${e.message}`));
  page.on("requestfailed", (r) => problems.push(`request failed: ${r.url()}`));
  page.on("request", (r) => {
    const u = new URL(r.url());
    if (!(u.hostname === "127.0.0.1" || u.hostname.endsWith("localhost")) && u.protocol !== "data:" && u.protocol !== "blob:") {
      problems.push(`request outside the host: ${r.url()}`);
    }
  });
  await page.goto(`http://127.0.0.1:${host.port}/host/${name}?theme=${theme}`);
  const frame = await (await page.waitForSelector("#app")).contentFrame();
  await frame.waitForSelector(calls[name].drawn, { timeout: 20000 });
  await page.waitForFunction(() => window.__host.sizes.length > 0, { timeout: 10000 });
  if (name === "map") await frame.waitForSelector("img.leaflet-tile-loaded", { timeout: 10000 });
  await new Promise((r) => setTimeout(r, 900));  // animations settle before the picture
  const state = await frame.evaluate(() => ({
    html: document.documentElement.outerHTML,
    loadingHidden: document.getElementById("loadingIndicator").classList.contains("hidden"),
    scheme: document.documentElement.style.colorScheme,
    errorBox: document.body.innerText.includes("Unable to render"),
  }));
  const hostState = await page.evaluate(() => window.__host);
  await page.screenshot({ path: path.join(shots, `${name}-${theme}.png`) });
  await page.close();
  return { problems, state, hostState };
}

for (const name of Object.keys(calls)) {
  for (const theme of ["light", "dark"]) {
    test(`${name} page draws in the ${theme} theme`, async () => {
      const { problems, state, hostState } = await show(name, theme);
      assert.deepEqual(problems, []);
      assert.equal(hostState.initialized, true);
      assert.equal(hostState.initializeRequests.length, 1);
      assert.equal(hostState.initializeRequests[0].id, 1);
      assert.deepEqual(hostState.initializeRequests[0].params.appInfo, { name: `autovisualiser-${name}`, version: "1.0.0" });
      assert.ok(hostState.sizes.every((s) => s.width > 0 && s.height > 0));
      assert.equal(state.scheme, theme);
      assert.equal(state.loadingHidden, true);
      assert.equal(state.errorBox, false);
      assert.doesNotMatch(state.html, /\{\{[A-Z_]+\}\}/);
      if (name === "map") assert.ok(host.seen.tiles > 0);
    });
  }
}
