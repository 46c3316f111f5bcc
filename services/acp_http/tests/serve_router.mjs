// The program's own methods over `tovan serve` (one router serves stdio and serve):
// exact names only, the decoder's text as a JSON string for params that do not fit, and
// an empty object from the rows that give no content.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";

import { initializeParams, rejectsWith, run, startServe, withStream, wsStream } from "./serve_harness.mjs";

await run("router: near-miss names, decode texts, empty-object rows", async (cleanup) => {
  const server = await startServe();
  cleanup.push(async () => {
    await server.stop();
    rmSync(server.root, { recursive: true, force: true });
  });
  await withStream(wsStream(server), {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());
    const { sessionId } = await ctx.request("session/new", { cwd: server.root, mcpServers: [] });
    const nearMisses = [
      "_tovan/unstable/session/archivex",
      "_tovan/unstable/session/Archive",
      "_tovan/unstable/session/archive/",
      "session/archive",
      "_tovan/unstable/session/steers",
      "_tovan/unstable/Session/steer",
      "_tovan/unstable/nothing/here",
    ];
    for (const method of nearMisses) {
      const e = await rejectsWith(ctx.request(method, { sessionId }), -32601);
      assert.equal(e.data, undefined, method);
    }
    const decodeTexts = [
      ["_tovan/unstable/session/steer", {}, "missing field `sessionId`"],
      ["_tovan/unstable/session/steer", null, "invalid type: null, expected struct SteerSessionRequest"],
      ["_tovan/unstable/session/rename", { sessionId }, "missing field `title`"],
      ["_tovan/unstable/session/archive", { sessionId: 5 }, "invalid type: integer `5`, expected a string"],
    ];
    for (const [method, params, text] of decodeTexts) {
      const e = await rejectsWith(ctx.request(method, params), -32602);
      assert.equal(typeof e.data, "string", `${method}: ${JSON.stringify(e.data)}`);
      assert.ok(e.data.startsWith(text), `${method}: ${e.data}`);
    }
    assert.deepEqual(await ctx.request("_tovan/unstable/session/archive", { sessionId }), {});
    assert.deepEqual(await ctx.request("_tovan/unstable/session/unarchive", { sessionId }), {});
  });
});
