// The notifications of a shell call the program runs itself, over both transports and on
// both turn roads (the reply loop and the state machine): the call is announced as
// pending before any of its live output, every live output is an in-progress update of
// that call, and the completed update comes last. The model reads the command's output
// and answers, and a second prompt on the same connection is answered too.
import assert from "node:assert/strict";

import { onBothTransports } from "./both_transports.mjs";
import { fakeOpenAI, text, toolResultsOf } from "./serve_harness.mjs";

// The shell tool the request offers.
const shellTool = (chat) => {
  const names = (chat.tools ?? []).map((t) => t.function.name);
  const name = names.find((n) => n === "shell" || n.endsWith("__shell"));
  if (!name) throw new Error(`no shell tool among ${names.join(", ")}`);
  return name;
};

const fake = await fakeOpenAI();
// The output before the pause reaches the client while the command still runs.
const command = "echo first-line; sleep 0.6; echo second-line";
const lastText = (chat) => JSON.stringify(chat.messages.at(-1).content ?? "");
fake.reply = (chat) => {
  if (chat.messages.at(-1).role === "tool") return { text: "ran it" };
  if (lastText(chat).includes("and now?")) return { text: "second answer" };
  return { toolCalls: [{ id: `call_${fake.requests.length}`, name: shellTool(chat), arguments: { command } }] };
};

// No terminal of the client: the developer's shell runs in the program and streams.
const caps = { fs: { readTextFile: false, writeTextFile: false }, terminal: false };
try {
  for (const [road, env] of [["reply loop", {}], ["state machine", { TOVAN_STATE_MACHINE: "1" }]]) {
    await onBothTransports(`shell call order, ${road}`, { env: { ...env, OPENAI_HOST: fake.url }, caps }, async (ctx, { root, updates }) => {
      const { sessionId } = await ctx.request("session/new", { cwd: root, mcpServers: [] });
      const answer = await ctx.request("session/prompt", { sessionId, prompt: [{ type: "text", text: "run it" }] });
      assert.equal(answer.stopReason, "end_turn");
      const ids = new Set(updates.of(sessionId).map((u) => u.update.toolCallId).filter(Boolean));
      assert.equal(ids.size, 1, JSON.stringify([...ids]));
      const [id] = ids;
      const seen = updates
        .of(sessionId)
        .filter((u) => u.update.toolCallId === id)
        .map((u) => ({ kind: u.update.sessionUpdate, status: u.update.status, note: u.update._meta?.toolNotification }));
      const trace = JSON.stringify(seen);
      assert.deepEqual([seen[0].kind, seen[0].status], ["tool_call", "pending"], trace);
      assert.equal(seen.filter((s) => s.kind === "tool_call").length, 1, trace);
      assert.deepEqual([seen.at(-1).kind, seen.at(-1).status], ["tool_call_update", "completed"], trace);
      const between = seen.slice(1, -1);
      assert.ok(between.every((s) => s.kind === "tool_call_update" && s.status === "in_progress"), trace);
      const live = between.filter((s) => s.note?.type === "live_output");
      const streamed = live.flatMap((s) => s.note.params.chunks.map((c) => c.output)).join("");
      assert.match(streamed, /^first-line\n/, trace);
      const answered = fake.requests.at(-1);
      assert.ok(toolResultsOf(answered).some((r) => r.includes("second-line")), JSON.stringify(answered.messages));

      const said = () => updates.of(sessionId, "agent_message_chunk").map((u) => u.update.content.text).join("");
      assert.match(said(), /ran it/);
      const again = await ctx.request("session/prompt", { sessionId, prompt: text("and now?") });
      assert.equal(again.stopReason, "end_turn");
      assert.match(said(), /ran it.*second answer/s);
    });
  }
} finally {
  await fake.close();
}
