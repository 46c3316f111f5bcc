// The extension methods over both transports: extensions kept in config.yaml (add, list,
// set-enabled, remove, seen by the next session) and those of one live session (list,
// add, remove), with the refusals a client meets.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";

import { onBothTransports, runSteps } from "./both_transports.mjs";
import { peers } from "./serve_harness.mjs";

const node = process.execPath;
const everything = resolve(peers, "node_modules/@modelcontextprotocol/server-everything/dist/index.js");
const stdioServer = (name, env = []) => ({ name, command: node, args: [everything, "stdio"], env });
const P = "_tovan/unstable/";

const configured = (answer, key) => answer.extensions.find((e) => e.configKey === key);
const sessionKeys = (answer) => answer.extensions.map((e) => e.extensionKey);

await onBothTransports("configuration extensions", {}, async (ctx, { root }) => {
  await runSteps(ctx, [
    // Any params at all: the listing reads none.
    [`${P}config/extensions/list`, { junk: 1 }, (a) => {
      assert.deepEqual(a.warnings, []);
      assert.equal(configured(a, "everything"), undefined);
    }],
    [`${P}config/extensions/add`, {
      extension: { type: "mcp", server: stdioServer("Every Thing", [{ name: "EVERY_TOKEN", value: "s3cret-value" }]), envKeys: ["OTHER"] },
      enabled: true,
    }, {}],
    // Left out, `enabled` is false.
    [`${P}config/extensions/add`, { extension: { type: "builtin", name: "Dev.Tools", display_name: "Dev" } }, {}],
    [`${P}config/extensions/list`, null, (a) => {
      const entry = configured(a, "everything");
      assert.deepEqual(entry, {
        extension: {
          type: "mcp",
          server: { name: "Every Thing", command: node, args: [everything, "stdio"], env: [] },
          envKeys: ["OTHER", "EVERY_TOKEN"],
        },
        enabled: true,
        configKey: "everything",
      });
      assert.deepEqual(configured(a, "dev_tools"), {
        extension: { type: "builtin", name: "Dev.Tools", display_name: "Dev" },
        enabled: false,
        configKey: "dev_tools",
      });
      assert.ok(!JSON.stringify(a).includes("s3cret-value"));
      // Members in the record's own order; a stdio server carries no type.
      assert.deepEqual(Object.keys(entry), ["extension", "enabled", "configKey"]);
      assert.deepEqual(Object.keys(entry.extension), ["type", "server", "envKeys"]);
      assert.deepEqual(Object.keys(entry.extension.server), ["name", "command", "args", "env"]);
      assert.deepEqual(Object.keys(configured(a, "dev_tools").extension), ["type", "name", "display_name"]);
    }],
    [`${P}config/extensions/set-enabled`, { configKey: "dev_tools", enabled: true }, {}],
    [`${P}config/extensions/list`, {}, (a) => assert.equal(configured(a, "dev_tools").enabled, true)],
    [`${P}config/extensions/set-enabled`, { configKey: "Dev_Tools", enabled: true },
      { code: -32602, data: "Extension 'Dev_Tools' not found" }],
    [`${P}config/extensions/set-enabled`, { configKey: "dev_tools" }, { code: -32602, data: (d) => d.startsWith("missing field `enabled`") }],
  ]);

  // A new session starts what the configuration enables; its load runs in the
  // background, so the listing is asked until the extension shows.
  await runSteps(ctx, [[`${P}config/extensions/add`, { extension: { type: "mcp", server: stdioServer("Plain One") }, enabled: true }, {}]]);
  const { sessionId } = await ctx.request("session/new", { cwd: root, mcpServers: [] });
  let keys = [];
  for (let i = 0; i < 200 && !keys.includes("plainone"); i++) {
    keys = sessionKeys(await ctx.request(`${P}session/extensions/list`, { sessionId }));
    if (!keys.includes("plainone")) await new Promise((r) => setTimeout(r, 50));
  }
  assert.ok(keys.includes("plainone"), `the new session lists ${JSON.stringify(keys)}`);

  await runSteps(ctx, [
    // Refused before anything is written.
    [`${P}config/extensions/add`, { extension: { type: "mcp", server: { type: "sse", name: "old", url: "http://127.0.0.1:1/sse", headers: [] } }, enabled: true },
      { code: -32602, data: "SSE is unsupported, migrate to streamable_http" }],
    [`${P}config/extensions/add`, { extension: { type: "mcp", server: stdioServer("sock"), socket: "/tmp/s" }, enabled: true },
      { code: -32602, data: "socket is only supported for streamable_http MCP extensions" }],
    [`${P}config/extensions/add`, { extension: { type: "mcp", server: stdioServer("oauth"), scopes: ["a"] }, enabled: true },
      { code: -32602, data: "OAuth client fields are only supported for streamable_http MCP extensions" }],
    [`${P}config/extensions/add`, { extension: { type: "Builtin", name: "x" }, enabled: true },
      { code: -32602, data: (d) => d.startsWith("unknown variant `Builtin`") }],
    [`${P}config/extensions/add`, { extension: { type: "mcp" }, enabled: true },
      { code: -32602, data: (d) => d.startsWith("missing field `server`") }],
    [`${P}config/extensions/list`, {}, (a) => {
      for (const key of ["old", "sock", "oauth", "x"]) assert.equal(configured(a, key), undefined, key);
    }],
  ]);
  const config = readFileSync(join(root, "config", "config.yaml"), "utf8");
  assert.ok(!config.includes("s3cret-value"), "the value stays out of config.yaml");
  assert.ok(readFileSync(join(root, "config", "secrets.yaml"), "utf8").includes("s3cret-value"));

  await runSteps(ctx, [
    [`${P}config/extensions/remove`, { configKey: "everything" }, {}],
    [`${P}config/extensions/remove`, { configKey: "everything" }, {}],
    [`${P}config/extensions/remove`, {}, { code: -32602, data: (d) => d.startsWith("missing field `configKey`") }],
    [`${P}config/extensions/list`, {}, (a) => assert.equal(configured(a, "everything"), undefined)],
  ]);
});

await onBothTransports("session extensions", {}, async (ctx, { root }) => {
  const { sessionId } = await ctx.request("session/new", { cwd: root, mcpServers: [] });
  await runSteps(ctx, [
    [`${P}session/extensions/list`, { sessionId }, (a) => assert.ok(!sessionKeys(a).includes("everything"))],
    [`${P}session/extensions/add`, { sessionId, extension: { type: "mcp", server: stdioServer("everything") } }, {}],
    [`${P}session/extensions/list`, { sessionId }, (a) => {
      const entry = a.extensions.find((e) => e.extensionKey === "everything");
      assert.deepEqual(entry.extension.server, stdioServer("everything"));
    }],
    [`${P}session/extensions/add`, { sessionId, extension: { type: "mcp", server: stdioServer("inline", [{ name: "K", value: "v" }]) } },
      { code: -32602, data: "extension env values must be passed via envKeys referencing stored secrets, not inline env" }],
    [`${P}session/extensions/add`, { sessionId: "no-such-session", extension: { type: "builtin", name: "x" } },
      { code: -32002, data: "Session not found: no-such-session" }],
    [`${P}session/extensions/remove`, { sessionId, extensionKey: "everything" }, {}],
    [`${P}session/extensions/list`, { sessionId }, (a) => assert.ok(!sessionKeys(a).includes("everything"))],
    [`${P}session/extensions/remove`, { sessionId, extensionKey: "everything" },
      { code: -32602, data: "Extension 'everything' not found" }],
    [`${P}session/extensions/remove`, { sessionId: "no-such-session", extensionKey: "everything" },
      { code: -32002, data: "Session not found: no-such-session" }],
    [`${P}session/extensions/remove`, { sessionId }, { code: -32602, data: (d) => d.startsWith("missing field `extensionKey`") }],
  ]);
});
