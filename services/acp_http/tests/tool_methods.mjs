// A session's tools and resources over both transports: the listing with the permission
// in effect, the user's levels stored in permission.yaml, an app's direct tool call with
// its refusals, and a resource read, all against the pinned everything server.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";

import { onBothTransports, runSteps } from "./both_transports.mjs";
import { peers } from "./serve_harness.mjs";

const everything = resolve(peers, "node_modules/@modelcontextprotocol/server-everything/dist/index.js");
const P = "_tovan/unstable/";

await onBothTransports("tools and resources", {}, async (ctx, { root }) => {
  const { sessionId } = await ctx.request("session/new", { cwd: root, mcpServers: [] });
  const server = { name: "everything", command: process.execPath, args: [everything, "stdio"], env: [] };
  await ctx.request(`${P}session/extensions/add`, { sessionId, extension: { type: "mcp", server } });
  await runSteps(ctx, [
    [`${P}tools/list`, { sessionId, extensionName: "everything" }, (a) => {
      const echo = a.tools.find((t) => t.name === "everything__echo");
      assert.ok(echo, JSON.stringify(a.tools.map((t) => t.name)));
      assert.deepEqual(Object.keys(echo).slice(0, 5), ["name", "description", "parameters", "permission", "inputSchema"]);
      assert.deepEqual(echo.parameters, ["message"]);
      assert.equal(echo.description, "Echoes back the input string");
      assert.equal(echo.permission, null, "auto mode and no stored level");
      assert.ok(a.tools.every((t) => t.name.startsWith("everything__")));
      const names = a.tools.map((t) => t.name);
      assert.deepEqual(names, [...names].sort(), "listed by name");
      // Parameter names come sorted by byte, not in the schema's own order.
      const annotated = a.tools.find((t) => t.name === "everything__get-annotated-message");
      assert.deepEqual(Object.keys(annotated.inputSchema.properties), ["messageType", "includeImage"]);
      assert.deepEqual(annotated.parameters, ["includeImage", "messageType"]);
      assert.ok(!("outputSchema" in echo));
      assert.ok("outputSchema" in a.tools.find((t) => t.name === "everything__get-structured-content"));
    }],
    [`${P}tools/permissions/set`, { toolPermissions: [{ toolName: "everything__echo", permission: "never_allow" }] }, {}],
    [`${P}tools/permissions/set`, { toolPermissions: [{ toolName: "x", permission: "sometimes" }] },
      { code: -32602, data: (d) => d.startsWith("unknown variant `sometimes`") }],
    [`${P}tools/permissions/set`, {}, { code: -32602, data: (d) => d.startsWith("missing field `toolPermissions`") }],
    [`${P}tools/list`, { sessionId }, (a) => {
      assert.equal(a.tools.find((t) => t.name === "everything__echo").permission, "never_allow");
    }],
    [`${P}tools/call`, { sessionId, extensionName: "everything", name: "everything__echo", arguments: { message: "hi" } },
      { content: [{ type: "text", text: "Echo: hi" }], isError: false }],
    [`${P}tools/call`, { sessionId, extensionName: "Every Thing", name: "everything__echo", arguments: { message: "hi" } },
      (a) => assert.equal(a.content[0].text, "Echo: hi")],
    [`${P}tools/call`, { sessionId, extensionName: "everything", name: "everything__echo", arguments: "hi" },
      { code: -32602, data: "tool arguments must be an object" }],
    [`${P}tools/call`, { sessionId, extensionName: "other", name: "everything__echo" },
      { code: -32602, data: "tool not found" }],
    [`${P}tools/call`, { sessionId: "no-such-session", extensionName: "everything", name: "everything__echo" },
      { code: -32002, data: "Session not found: no-such-session" }],
    [`${P}tools/call`, { sessionId, extensionName: "everything" }, { code: -32602, data: (d) => d.startsWith("missing field `name`") }],
    [`${P}resources/read`, { sessionId, extensionName: "everything", uri: "demo://resource/dynamic/text/7" }, (a) => {
      assert.equal(a.result.contents[0].uri, "demo://resource/dynamic/text/7");
      assert.ok(a.result.contents[0].text.startsWith("Resource 7: This is a plaintext resource"), a.result.contents[0].text);
    }],
    [`${P}resources/read`, { sessionId, extensionName: "nothing", uri: "demo://resource/dynamic/text/7" },
      { code: -32603, data: (d) => d.startsWith("-32602: Extension 'nothing' not found. Here are the available extensions: ") &&
          d.split(": ").at(-1).split(", ").includes("everything") }],
    [`${P}resources/read`, { sessionId, extensionName: "everything", uri: "demo://resource/static/document/none.md" },
      { code: -32603, data: "-32603: Could not read resource with uri: demo://resource/static/document/none.md" }],
    [`${P}resources/read`, { sessionId, uri: "demo://x" }, { code: -32602, data: (d) => d.startsWith("missing field `extensionName`") }],
  ]);
  const stored = readFileSync(join(root, "config", "permission.yaml"), "utf8");
  assert.match(stored, /never_allow:\s*\n\s*- everything__echo/);

  // Outside auto mode nobody would confirm the call, so it is refused.
  await ctx.request("session/set_mode", { sessionId, modeId: "approve" });
  await runSteps(ctx, [
    [`${P}tools/call`, { sessionId, extensionName: "everything", name: "everything__echo", arguments: { message: "hi" } },
      { code: -32602, data: "app tool calls require auto mode" }],
    [`${P}tools/list`, { sessionId }, (a) => {
      assert.equal(a.tools.find((t) => t.name === "everything__echo").permission, "never_allow");
      assert.equal(a.tools.find((t) => t.name === "everything__get-sum").permission, "ask_before");
    }],
  ]);
});
