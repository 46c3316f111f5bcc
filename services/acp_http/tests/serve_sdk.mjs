// `tovan serve` driven by the ACP SDK's WebSocket and HTTP clients: a turn with a tool
// call and its permission, a connection ended by DELETE, and a session loaded again on
// a new connection.
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";

import { fakeOpenAI, httpStream, initializeParams, KEY, run, send, startServe, withStream, wsStream } from "./serve_harness.mjs";

const text = (t) => [{ type: "text", text: t }];
const write = (id, path) => ({ toolCalls: [{ id, name: "write", arguments: { path, content: "x\n" } }] });

async function serveWithFake(cleanup, script) {
  const fake = await fakeOpenAI(script);
  cleanup.push(fake.close);
  const server = await startServe({ env: { OPENAI_HOST: fake.url } });
  cleanup.push(async () => {
    await server.stop();
    rmSync(server.root, { recursive: true, force: true });
  });
  return { fake, server };
}

// One approved write, then the session's history loaded on a second connection.
async function turnAndLoad(cleanup, makeStream) {
  const { fake, server } = await serveWithFake(cleanup, [write("call_1", "made.txt"), { text: "wrote it" }]);
  const asked = [];
  const handlers = {
    "session/request_permission": (params) => {
      asked.push(params);
      return { outcome: { outcome: "selected", optionId: "allow_once" } };
    },
  };
  let sessionId;
  await withStream(makeStream(server), handlers, async (ctx, updates) => {
    await ctx.request("initialize", initializeParams({ fs: { readTextFile: false, writeTextFile: false }, terminal: false }));
    sessionId = (await ctx.request("session/new", { cwd: server.root, mcpServers: [] })).sessionId;
    await ctx.request("session/set_mode", { sessionId, modeId: "approve" });
    const answer = await ctx.request("session/prompt", { sessionId, prompt: text("write it") });
    assert.equal(answer.stopReason, "end_turn");
    assert.equal(asked.length, 1);
    assert.equal(asked[0].toolCall.toolCallId, "call_1");
    assert.equal(readFileSync(join(server.root, "made.txt"), "utf8"), "x\n");
    assert.equal(updates.text(sessionId, "agent_message_chunk"), "wrote it");
  });
  assert.equal(fake.turns().length, 2);

  await withStream(makeStream(server), {}, async (ctx, updates) => {
    const init = await ctx.request("initialize", initializeParams());
    assert.equal(init.agentCapabilities.loadSession, true);
    await ctx.request("session/load", { sessionId, cwd: server.root, mcpServers: [] });
    const replayed = updates.of(sessionId, "user_message_chunk").map((u) => u.update.content.text).join("");
    assert.match(replayed, /write it/);
    assert.match(updates.text(sessionId, "agent_message_chunk"), /wrote it/);
  });
  return server;
}

await run("websocket: turn with a permitted tool call, session loaded on a new connection", async (cleanup) => {
  await turnAndLoad(cleanup, (server) => wsStream(server));
});

await run("http: turn with a permitted tool call, session loaded on a new connection", async (cleanup) => {
  await turnAndLoad(cleanup, (server) => httpStream(server));
});

await run("http: DELETE ends the connection", async (cleanup) => {
  const { server } = await serveWithFake(cleanup, []);
  const json = { "Content-Type": "application/json", "X-Secret-Key": KEY };
  const init = await send(server, {
    method: "POST",
    path: "/acp",
    headers: json,
    body: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "initialize", params: initializeParams() }),
  });
  assert.equal(init.status, 200);
  const id = init.headers["acp-connection-id"];
  assert.ok(id);
  assert.equal(JSON.parse(init.body).id, 1);
  // Junk on a live connection is answered and leaves the connection as it was.
  const junk = await send(server, { method: "POST", path: "/acp", headers: { ...json, "acp-connection-id": id }, body: "{oops" });
  assert.equal(junk.status, 400);
  assert.equal(JSON.parse(junk.body).error.code, -32700);
  const ping = { jsonrpc: "2.0", method: "$/cancel_request", params: { requestId: 99 } };
  const before = await send(server, { method: "POST", path: "/acp", headers: { ...json, "acp-connection-id": id }, body: JSON.stringify(ping) });
  assert.equal(before.status, 202);
  const gone = await send(server, { method: "DELETE", path: "/acp", headers: { "X-Secret-Key": KEY, "acp-connection-id": id } });
  assert.equal(gone.status, 202);
  const after = await send(server, { method: "POST", path: "/acp", headers: { ...json, "acp-connection-id": id }, body: JSON.stringify(ping) });
  assert.equal(after.status, 404);
  const again = await send(server, { method: "DELETE", path: "/acp", headers: { "X-Secret-Key": KEY, "acp-connection-id": id } });
  assert.equal(again.status, 404);
  assert.ok(!existsSync(join(server.root, "made.txt")));
});

// Providers over HTTP come from the same constructor as over standard input and output:
// a refused switch names the unknown kind and leaves the session's provider, and a new
// connection reaching the stored session without loading it gets the session's model.
await run("websocket: the session's provider and model on a new connection", async (cleanup) => {
  const { fake, server } = await serveWithFake(cleanup, []);
  let sessionId;
  await withStream(wsStream(server), {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());
    sessionId = (await ctx.request("session/new", { cwd: server.root, mcpServers: [] })).sessionId;
    await ctx.request("session/set_config_option", { sessionId, configId: "model", value: "gpt-4o-mini" });
    const refused = await ctx
      .request("session/set_config_option", { sessionId, configId: "provider", value: "no-such-provider" })
      .then(() => null, (e) => e);
    assert.equal(refused?.code, -32603);
    assert.ok(String(refused.data).startsWith("Failed to recreate provider"), String(refused.data));
    assert.ok(String(refused.data).includes("no-such-provider"), String(refused.data));
  });
  await withStream(wsStream(server), {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());
    const answer = await ctx.request("session/prompt", { sessionId, prompt: text("hello") });
    assert.equal(answer.stopReason, "end_turn");
  });
  const turns = fake.turns();
  assert.equal(turns.length, 1);
  assert.equal(turns[0].model, "gpt-4o-mini");
});
