// A prompt too long for the model, refused with an HTTP status before any stream opens,
// through `tovan acp` on both roads a reply can take: one summary request, the turn goes
// on to its answer, and a client that takes the program's own notifications is told of
// the compaction by status messages and never sent the replaced history.
import assert from "node:assert/strict";

import {
  cleanupTovan,
  fakeOpenAI,
  initializeParams,
  onlyAcpLines,
  providerEnv,
  rejectsWith,
  run,
  startTovan,
  systemOf,
  text,
  textOf,
  withClient,
} from "./harness.mjs";

const isSummary = (body) => systemOf(body).includes("An llm context limit was reached");
const overflow = { status: 400, error: "This model's maximum context length is 128000 tokens." };
const progress = ["progress", "tovan is compacting the conversation..."];

// A prompt whose own estimate passes the model's context limit: no compaction could help,
// so it is refused before the turn (the reply does not start: no stream's error), before
// it is stored or sent, and the next prompt goes alone.
for (const [road, extra] of [["reply loop", {}], ["state machine", { TOVAN_STATE_MACHINE: "1" }]]) {
  await run(`${road}: a prompt over the context limit is an error answer`, async (cleanup) => {
    const fake = await fakeOpenAI([]);
    cleanup.push(fake.close);
    fake.reply = () => ({ text: "short answer" });
    const tovan = startTovan({ env: providerEnv(fake, { ...extra, TOVAN_CONTEXT_LIMIT: "200", TOVAN_AUTO_COMPACT_THRESHOLD: "0" }) });
    cleanupTovan(cleanup, tovan);
    await withClient(tovan, {}, async (ctx) => {
      await ctx.request("initialize", initializeParams());
      const { sessionId } = await ctx.request("session/new", { cwd: tovan.root, mcpServers: [] });
      const long = "word ".repeat(300);
      await rejectsWith(ctx.request("session/prompt", { sessionId, prompt: text(long) }), -32603, (data) =>
        /^Error getting agent reply: Failed to send the message: it is about \d+ tokens, more than the context limit of 200 tokens of gpt-4o\./.test(
          data,
        ),
      );
      assert.equal(fake.requests.length, 0);
      const next = await ctx.request("session/prompt", { sessionId, prompt: text("short question") });
      assert.equal(next.stopReason, "end_turn");
      const sent = fake.requests.at(-1).messages.map(textOf).join("\n");
      assert.ok(sent.includes("short question"), sent);
      assert.ok(!sent.includes("word word"), sent);
    });
  });
}

// Each road's status messages, and the text the client is sent: the state machine shows
// the refusal's report before it compacts.
const roads = [
  ["reply loop", {}, [["notice", "Context limit reached. Compacting to continue conversation..."], progress], "second answer"],
  [
    "state machine",
    { TOVAN_STATE_MACHINE: "1" },
    [["notice", "Exceeded auto-compact threshold of 80%. Performing auto-compaction..."], progress, ["notice", "Compaction complete"]],
    "Context length exceeded: This model's maximum context length is 128000 tokens.\n\n" +
      "The conversation is too long for the model's context window.second answer",
  ],
];

for (const [road, extra, notices, shown] of roads) {
  await run(`${road}: an overflow refused before the stream is compacted once`, async (cleanup) => {
    const fake = await fakeOpenAI([{ text: "first answer" }, overflow]);
    cleanup.push(fake.close);
    fake.reply = (body) => (isSummary(body) ? { text: "SUMMARY of the first question" } : { text: "second answer" });
    const tovan = startTovan({ env: providerEnv(fake, extra) });
    cleanupTovan(cleanup, tovan);
    await withClient(tovan, {}, async (ctx, updates) => {
      await ctx.request("initialize", initializeParams());
      const { sessionId } = await ctx.request("session/new", { cwd: tovan.root, mcpServers: [] });
      const first = await ctx.request("session/prompt", { sessionId, prompt: text("first question") });
      assert.equal(first.stopReason, "end_turn");
      updates.clear();
      updates.tovan.clear();

      const second = await ctx.request("session/prompt", { sessionId, prompt: text("second question") });
      assert.equal(second.stopReason, "end_turn");
      assert.equal(updates.text(sessionId, "agent_message_chunk"), shown);
      const statuses = updates.tovan.of(sessionId, "status_message").map((u) => [u.update.status.type, u.update.status.message]);
      assert.deepEqual(statuses, notices);
      // The replaced history is not sent: no update of this prompt carries the old turn.
      for (const u of [...updates.all, ...updates.tovan.all]) {
        assert.ok(!JSON.stringify(u).includes("first answer"), JSON.stringify(u));
      }

      const summaries = fake.requests.filter(isSummary);
      assert.equal(summaries.length, 1);
      const turns = fake.requests.filter((r) => !isSummary(r));
      assert.equal(turns.length, 3);
      const sent = turns.at(-1).messages.map(textOf).join("\n");
      assert.ok(sent.includes("SUMMARY of the first question"), sent);
      assert.ok(sent.includes("second question"), sent);
      assert.ok(!sent.includes("first answer"), sent);
    });
    assert.ok(onlyAcpLines(tovan.out.stdout), tovan.out.stdout);
  });
}
