// An MCP server the client gave the session exits in the middle of the model's call of
// its tool: on both turn roads the call is reported failed, the model hears of the
// failure and answers, the prompt ends normally, the next prompt on the connection is
// answered, and the program quits with status 0.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, rmSync } from "node:fs";
import { join, resolve } from "node:path";

import { fakeOpenAI, peers, providerEnv, run, serve, tempFolder, text, toolResultsOf } from "./harness.mjs";

for (const [road, extra] of [["reply loop", {}], ["state machine", { TOVAN_STATE_MACHINE: "1" }]]) {
  await run(`an extension that dies during its call, ${road}`, async (cleanup) => {
    const fake = await fakeOpenAI([
      { toolCalls: [{ id: "call_1", name: "dying__die", arguments: {} }] },
      { text: "The tool broke." },
      { text: "Second answer." },
    ]);
    cleanup.push(fake.close);
    const root = tempFolder();
    cleanup.push(() => rmSync(root, { recursive: true, force: true }));
    const record = join(root, "record");
    mkdirSync(record);
    const dying = { name: "dying", command: process.execPath, args: [resolve(peers, "mcp_dying_server.mjs"), record], env: [] };
    const tovan = await serve({ root, env: providerEnv(fake, { TOVAN_MODE: "auto", ...extra }) }, async (ctx, updates) => {
      const { sessionId } = await ctx.request("session/new", { cwd: root, mcpServers: [dying] });
      const first = await ctx.request("session/prompt", { sessionId, prompt: text("call it") });
      assert.equal(first.stopReason, "end_turn");
      assert.ok(existsSync(join(record, "called")), "the server never got the call");
      const call = updates.of(sessionId).filter((u) => u.update.toolCallId === "call_1");
      assert.equal(call.at(-1)?.update.status, "failed", JSON.stringify(call.map((u) => u.update)));
      const results = toolResultsOf(fake.turns()[1]);
      assert.equal(results.length, 1, JSON.stringify(fake.turns()[1].messages));
      assert.match(results[0], /The tool call returned the following error:\n-32603: Transport closed/);
      const said = () => updates.of(sessionId, "agent_message_chunk").map((u) => u.update.content.text).join("");
      assert.match(said(), /The tool broke\./);

      const second = await ctx.request("session/prompt", { sessionId, prompt: text("and now?") });
      assert.equal(second.stopReason, "end_turn");
      assert.match(said(), /Second answer\./);
    });
    assert.doesNotMatch(tovan.out.stderr, /AddressSanitizer|LeakSanitizer|runtime error:/);
  });
}
