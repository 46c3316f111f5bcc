// Drives `tovan acp` with the ACP SDK's own client over the program's standard
// streams: the handshake, authenticate, an unknown method, cancel and close of a
// session, the refused prompt and steer of the closed session, a new session and its
// mode, and quit; then raw lines that are no JSON, each answered with a parse error
// while the connection goes on.
import assert from "node:assert/strict";

import { acp, cleanupTovan, exitWithin, initializeParams, onlyAcpLines, run, startTovan, until, withClient } from "./harness.mjs";

await run("ACP SDK initialize exchange", async (cleanup) => {
  const tovan = startTovan();
  cleanupTovan(cleanup, tovan);
  const root = tovan.root;
  await withClient(tovan, {}, async (ctx) => {
    const answer = await ctx.request("initialize", initializeParams());
    assert.equal(answer.protocolVersion, acp.PROTOCOL_VERSION);
    const caps = answer.agentCapabilities;
    assert.equal(caps.loadSession, true);
    assert.deepEqual(caps.promptCapabilities, { image: true, audio: false, embeddedContext: true });
    assert.deepEqual(caps.mcpCapabilities, { http: true, sse: false });
    assert.deepEqual(caps.sessionCapabilities, { list: {}, delete: {}, close: {} });
    assert.deepEqual(caps._meta, { tovan: { recipeParameterScopes: {} } });
    assert.deepEqual(answer.authMethods, [
      {
        id: "tovan-provider",
        name: "Configure Provider",
        description: "Run `tovan configure` to set up your AI provider and API key",
      },
    ]);
    assert.equal(answer.agentInfo.name, "tovan");
    assert.match(answer.agentInfo.version, /^\d+\.\d+\.\d+/);

    assert.deepEqual(await ctx.request("authenticate", { methodId: "tovan-provider" }), {});

    await assert.rejects(ctx.request("_tovan/unstable/no-such-method", {}), (e) => {
      assert.equal(e.code, -32601);
      assert.equal(e.message, "Method not found");
      return true;
    });

    // A cancel for a session without a turn gets no answer; the close after it is
    // answered in order.
    await ctx.notify("session/cancel", { sessionId: "sdk-session" });
    assert.deepEqual(await ctx.request("session/close", { sessionId: "sdk-session" }), {});

    // A closed session takes no prompt turn, and there is no turn to steer.
    await assert.rejects(
      ctx.request("session/prompt", { sessionId: "sdk-session", prompt: [{ type: "text", text: "hi" }] }),
      (e) => {
        assert.equal(e.code, -32002);
        assert.equal(e.data, "Session not found: sdk-session");
        return true;
      },
    );
    await assert.rejects(
      ctx.request("_tovan/unstable/session/steer", {
        sessionId: "sdk-session",
        prompt: [{ type: "text", text: "more" }],
        expectedRunId: "run_x",
      }),
      (e) => {
        assert.equal(e.code, -32602);
        assert.equal(e.data, "no active run to steer");
        return true;
      },
    );

    // A session in a real folder; its mode is then switched.
    const made = await ctx.request("session/new", { cwd: root, mcpServers: [] });
    assert.equal(typeof made.sessionId, "string");
    assert.equal(made.modes.currentModeId, "auto");
    assert.deepEqual(
      made.modes.availableModes.map((m) => m.id),
      ["auto", "approve", "smart_approve", "chat"],
    );
    assert.equal(made._meta.workingDir, root);
    assert.deepEqual(await ctx.request("session/set_mode", { sessionId: made.sessionId, modeId: "chat" }), {});
    await assert.rejects(ctx.request("session/set_mode", { sessionId: made.sessionId, modeId: "Chat" }), (e) => {
      assert.equal(e.code, -32602);
      assert.equal(e.data, "Invalid mode: Chat");
      return true;
    });

    // Requests that do not decode, or name a relative folder, change nothing.
    await assert.rejects(ctx.request("session/new", { cwd: "relative/dir", mcpServers: [] }), (e) => {
      assert.equal(e.code, -32602);
      assert.equal(e.data, "cwd must be an absolute path");
      return true;
    });
    for (const [method, params] of [
      ["session/new", { cwd: 5, mcpServers: [] }],
      ["session/prompt", { sessionId: made.sessionId, prompt: "not a list" }],
      ["session/set_mode", { sessionId: made.sessionId }],
    ]) {
      await assert.rejects(ctx.request(method, params), (e) => {
        assert.equal(e.code, -32602, method);
        assert.equal(e.message, "Invalid params", method);
        return true;
      });
    }
    // Session ids count up per day: the refused requests made no session.
    const next = await ctx.request("session/new", { cwd: root, mcpServers: [] });
    const [day, n] = made.sessionId.split("_");
    assert.equal(next.sessionId, `${day}_${Number(n) + 1}`);

    // "quit" is answered before the server winds down.
    assert.deepEqual(await ctx.request("quit", {}), {});
  });
  assert.equal(await exitWithin(tovan, 10000), 0, "the program exits with status 0 after quit");
  assert.ok(onlyAcpLines(tovan.out.stdout), tovan.out.stdout);
});

await run("a line that is no JSON", async (cleanup) => {
  const tovan = startTovan();
  cleanupTovan(cleanup, tovan);
  // Raw lines, no SDK: each answer is read as the program wrote it.
  const lines = [];
  let pending = "";
  tovan.child.stdout.on("data", (d) => {
    pending += d;
    const parts = pending.split("\n");
    pending = parts.pop();
    lines.push(...parts.filter((l) => l.length));
  });
  const send = (text) => tovan.child.stdin.write(text + "\n");
  send("{not json");
  send("hello there");
  send(JSON.stringify({ jsonrpc: "2.0", id: 1, method: "initialize", params: initializeParams() }));
  await until(() => lines.length >= 3, "three answers");
  const parseError = { jsonrpc: "2.0", id: null, error: { code: -32700, message: "Parse error" } };
  assert.deepEqual(JSON.parse(lines[0]), parseError);
  assert.deepEqual(JSON.parse(lines[1]), parseError);
  // The connection goes on: the next request is answered.
  const answer = JSON.parse(lines[2]);
  assert.equal(answer.id, 1);
  assert.equal(answer.result.protocolVersion, acp.PROTOCOL_VERSION);
  send(JSON.stringify({ jsonrpc: "2.0", id: 2, method: "quit", params: {} }));
  assert.equal(await exitWithin(tovan, 10000), 0, tovan.out.stderr);
});
