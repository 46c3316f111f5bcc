// Loading a stored session over `tovan acp` shows the client what the live turn showed:
// an answer cut off by the output-token limit with no text gets the same fallback chunk
// and the same usage notification, and a replayed tail counts only the messages the
// user saw, starting at a prompt the user typed.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";

import { fakeOpenAI, initializeParams, providerEnv, run, serve, tempFolder, text } from "./harness.mjs";

const OWN = "_tovan/unstable/session/update";
const custom = (name) => `_tovan/unstable/session/${name}`;
const cutOffText = "Response stopped because the model reached its output-token limit.";

// The messages and usage the client saw for a session, in the order they came.
function shown(updates, sessionId) {
  return updates.log
    .filter(({ params }) => params?.sessionId === sessionId)
    .filter(({ method, params }) =>
      method === OWN
        ? params.update.sessionUpdate === "message_usage"
        : ["agent_message_chunk", "user_message_chunk", "agent_thought_chunk"].includes(params.update.sessionUpdate))
    .map(({ method, params }) => ({ method, update: params.update }));
}

await run("session history replay over tovan acp", async (cleanup) => {
  const fake = await fakeOpenAI([
    { finish: "length", usage: { prompt_tokens: 12, completion_tokens: 64, total_tokens: 76 } },
  ]);
  const root = tempFolder();
  const work = tempFolder("tovan-replay-work-");
  cleanup.push(() => fake.close());
  cleanup.push(() => rmSync(root, { recursive: true, force: true }));
  cleanup.push(() => rmSync(work, { recursive: true, force: true }));
  const at = { root, env: providerEnv(fake) };

  // The live turn: the model stops at its output limit before writing anything.
  let sessionId;
  let live;
  let exported;
  await serve(at, async (ctx, updates) => {
    ({ sessionId } = await ctx.request("session/new", { cwd: work, mcpServers: [] }));
    updates.clear();
    const answer = await ctx.request("session/prompt", { sessionId, prompt: text("write a long essay") });
    assert.equal(answer.stopReason, "max_tokens");
    assert.equal(fake.turns().length, 1, "the cut-off answer was asked for again");
    live = shown(updates, sessionId);
    exported = JSON.parse((await ctx.request(custom("export"), { sessionId })).data);
  });
  const [chunk, usage] = live;
  assert.equal(live.length, 2, JSON.stringify(live));
  assert.equal(chunk.update.sessionUpdate, "agent_message_chunk");
  assert.deepEqual(chunk.update.content, { type: "text", text: cutOffText });
  assert.equal(chunk.update._meta.tovan.outputTokenLimitReached, true);
  assert.equal(chunk.update._meta.tovan.fallbackContent, true);
  assert.equal(usage.method, OWN);
  assert.equal(usage.update.messageId, chunk.update.messageId);
  assert.deepEqual(usage.update.usage, { ...usage.update.usage, inputTokens: 12, outputTokens: 64, totalTokens: 76 });
  // The stored answer is empty: the fallback is what the client was shown, not what was said.
  const storedAnswer = exported.conversation.find((m) => m.role === "assistant");
  assert.deepEqual(storedAnswer.content, []);

  // A second connection loads it: the same chunk and the same usage, after the prompt.
  await serve(at, async (ctx, updates) => {
    await ctx.request("session/load", { sessionId, cwd: work, mcpServers: [] });
    const replayed = shown(updates, sessionId);
    assert.equal(replayed[0].update.sessionUpdate, "user_message_chunk");
    assert.equal(replayed[0].update.content.text, "write a long essay");
    assert.deepEqual(replayed.slice(1), live);
  });

  // Without customNotifications the replay sends the chunk and no usage.
  const plain = initializeParams();
  delete plain.clientCapabilities._meta;
  await serve({ ...at, clientCapabilities: plain.clientCapabilities }, async (ctx, updates) => {
    await ctx.request("session/load", { sessionId, cwd: work, mcpServers: [] });
    assert.deepEqual(shown(updates, sessionId).slice(1), [live[0]]);
    assert.equal(updates.custom.filter((n) => n.method === OWN && n.params.update.sessionUpdate === "message_usage").length, 0);
    // The empty answer kept in the history does not reach the model as an empty message.
    const next = await ctx.request("session/prompt", { sessionId, prompt: text("go on") });
    assert.equal(next.stopReason, "end_turn");
    const sent = fake.turns().at(-1).messages.filter((m) => m.role !== "system");
    assert.ok(sent.every((m) => m.role !== "assistant" || (m.content ?? "") !== "" || m.tool_calls), JSON.stringify(sent));
  });

  // A history with messages the user never saw: the tail counts only the visible ones
  // and starts at the user's prompt, not at the tool result before it.
  const [prompt] = exported.conversation;
  const at0 = prompt.created;
  const message = (role, content, visible = true, extra = {}) => ({
    id: `msg_${role}_${Math.random().toString(36).slice(2)}`,
    role,
    created: at0,
    content,
    metadata: { userVisible: visible, agentVisible: true, ...extra },
  });
  const said = (t) => [{ type: "text", text: t }];
  const history = [
    message("user", said("first question")),
    message("assistant", said("first answer")),
    message("user", said("hidden reminder"), false),
    message("assistant", said("hidden reply"), false),
    message("user", said("second question")),
    message("assistant", [
      { type: "toolRequest", id: "call_1", toolCall: { status: "success", value: { name: "developer__shell", arguments: { command: "ls" } } } },
    ]),
    message("user", [
      { type: "toolResponse", id: "call_1", toolResult: { status: "success", value: { content: [{ type: "text", text: "a.txt" }], isError: false } } },
    ]),
    message("user", said("agent-only note"), false),
    message("assistant", said("second answer")),
  ];
  const crafted = { ...exported, name: "crafted history", conversation: history, message_count: history.length };
  await serve(at, async (ctx, updates) => {
    const imported = await ctx.request(custom("import"), { input: JSON.stringify(crafted), source: "json" });
    const id = imported.sessionId;
    // Six messages the user saw; the last three are the tool call, its result and the
    // answer, so the replay moves back to "second question" and skips two.
    const tail = await ctx.request("session/load", { sessionId: id, cwd: work, mcpServers: [], _meta: { replayTail: 3 } });
    assert.equal(tail._meta.replaySkipped, 2, JSON.stringify(tail._meta));
    const seen = shown(updates, id).map((u) => u.update.content.text);
    assert.deepEqual(seen, ["second question", "second answer"]);
    assert.deepEqual(updates.of(id, "tool_call").map((u) => u.update.toolCallId), ["call_1"]);
    assert.deepEqual(updates.of(id, "tool_call_update").map((u) => u.update.toolCallId), ["call_1"]);
    // A tail of the whole visible history replays everything and skips nothing.
    updates.clear();
    const whole = await ctx.request("session/load", { sessionId: id, cwd: work, mcpServers: [], _meta: { replayTail: 6 } });
    assert.equal(whole._meta.replaySkipped, undefined);
    assert.deepEqual(shown(updates, id).map((u) => u.update.content.text),
      ["first question", "first answer", "second question", "second answer"]);
  });
});
