// The app methods over both transports: the cached apps with the built-in clock, export
// and import under a name of its own, deletion of what the apps extension owns, and the
// apps one session's extensions offer now.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { onBothTransports, runSteps } from "./both_transports.mjs";

const P = "_tovan/unstable/apps/";
const named = (answer, name) => answer.apps.find((a) => a.name === name);
const page = (name) =>
  `<html><head><script type="application/ld+json">{"name":"${name}","description":"a demo","width":320,"height":200,"resizable":true}</script></head><body>demo</body></html>`;

await onBothTransports("apps", {}, async (ctx, { root }) => {
  const cache = join(root, "config", "mcp-apps-cache");
  const state = {};
  await runSteps(ctx, [
    [`${P}list`, {}, (a) => {
      assert.deepEqual(a.apps.map((x) => x.name), ["clock"]);
      const clock = named(a, "clock");
      assert.equal(clock.uri, "ui://apps/clock");
      assert.deepEqual([clock.width, clock.height, clock.resizable], [300, 300, false]);
      assert.deepEqual(clock.mcpServers, ["apps"]);
      assert.ok(!("deletable" in clock));
    }],
    [`${P}export`, { name: "clock" }, (a) => {
      assert.match(a.html, /<script type="application\/ld\+json">/);
      assert.match(a.html, /application\/x-tovan-prd/);
      state.clock = a.html;
    }],
    // The built-in name is always taken: imports count up.
    [`${P}import`, (s) => ({ html: s.clock }), { name: "clock_1", message: "App 'clock_1' imported successfully" }],
    [`${P}import`, (s) => ({ html: s.clock }), { name: "clock_2", message: "App 'clock_2' imported successfully" }],
    [`${P}list`, {}, (a) => {
      const copy = named(a, "clock_1");
      assert.equal(copy.uri, "ui://apps/clock_1");
      assert.deepEqual(copy.mcpServers, ["apps"]);
      assert.equal(copy.deletable, true);
      assert.ok(!("deletable" in named(a, "clock")));
    }],
    [`${P}import`, { html: "<p>no metadata</p>" }, { code: -32602, data: "No TovanApp JSON-LD metadata found in HTML" }],
    [`${P}import`, {}, { code: -32602, data: (d) => d.startsWith("missing field `html`") }],
    [`${P}export`, { name: "nope" }, { code: -32002, data: "App 'nope' not found" }],
    [`${P}delete`, { name: "clock" }, { code: -32602, data: "Cannot delete bundled default app 'clock'" }],
    [`${P}delete`, { name: "Clock_1" }, { code: -32002, data: "App 'Clock_1' not found" }],
    [`${P}delete`, null, { code: -32602, data: (d) => d.includes("AppsDeleteRequest") }],
    [`${P}delete`, { name: "clock_1" }, { name: "clock_1", message: "App 'clock_1' deleted successfully" }],
    [`${P}list`, {}, (a) => assert.deepEqual(a.apps.map((x) => x.name).sort(), ["clock", "clock_2"])],
  ], state);

  // A session lists what its extensions offer now: the apps extension's folder, the
  // clock among them; the cache then holds what was found.
  mkdirSync(join(root, "data", "apps"), { recursive: true });
  writeFileSync(join(root, "data", "apps", "demo.html"), page("demo"));
  const { sessionId } = await ctx.request("session/new", { cwd: root, mcpServers: [] });
  let live;
  for (let i = 0; i < 200; i++) {
    live = await ctx.request(`${P}list`, { sessionId });
    if (named(live, "demo")) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  const demo = named(live, "demo");
  assert.ok(demo, JSON.stringify(live));
  assert.deepEqual([demo.width, demo.height, demo.resizable], [320, 200, true]);
  assert.deepEqual(demo.mcpServers, ["apps"]);
  assert.equal(demo.deletable, true);
  assert.ok(named(live, "clock") && !("deletable" in named(live, "clock")));
  assert.ok(!named(live, "clock_2"), "a session lists only what its extensions offer");
  await runSteps(ctx, [
    [`${P}list`, { sessionId: "no-such-session" }, { code: -32002, data: "Session not found: no-such-session" }],
    [`${P}export`, { name: "demo" }, (a) => assert.match(a.html, /<body>demo<\/body>/)],
    [`${P}delete`, { name: "demo" }, { name: "demo", message: "App 'demo' deleted successfully" }],
  ]);
  assert.ok(!existsSync(join(root, "data", "apps", "demo.html")));
  assert.ok(readdirSync(cache).every((f) => f.endsWith(".json")));
});
