// What a turn sends besides text and tool calls: an extension's notifications during its
// tool call become in-progress updates of that call with the notification under
// "_meta", for every client; the usage of each message is the program's own
// notification, sent only to a client that declared custom notifications.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { resolve } from "node:path";

import { fakeOpenAI, peers, providerEnv, run, serve, tempFolder, text } from "./harness.mjs";

const notifying = {
  name: "notifying",
  command: process.execPath,
  args: [resolve(import.meta.dirname, "servers/notifying_server.mjs"), peers],
  env: [],
};

const usage = { prompt_tokens: 11, completion_tokens: 3, total_tokens: 14 };

// The model calls "work" once per prompt, then answers.
function workingModel(fake) {
  fake.reply = (body) => {
    if (body.messages.at(-1).role === "tool") return { text: "done", usage };
    const tool = (body.tools ?? []).map((t) => t.function.name).find((n) => n.endsWith("work"));
    if (!tool) throw new Error(`no work tool offered: ${JSON.stringify((body.tools ?? []).map((t) => t.function.name))}`);
    return { toolCalls: [{ id: `call_${fake.requests.length}`, name: tool, arguments: {} }], usage };
  };
}

// Of an outside extension's notifications only progress and log messages are passed on;
// its custom ones are not (the shell's live output comes from the program's own shell).
const expectedNotes = [
  { type: "progress", params: { progressToken: "p1", progress: 1, total: 2, message: "half" } },
  { type: "message", params: { level: "info", logger: "work", data: "halfway" } },
];

// The tool notifications of the session's one call, checked whole.
function checkToolNotes(updates, sessionId) {
  const ids = new Set(updates.of(sessionId, "tool_call").map((u) => u.update.toolCallId));
  assert.equal(ids.size, 1, JSON.stringify([...ids]));
  const [id] = ids;
  const noted = updates.of(sessionId, "tool_call_update").filter((u) => u.update._meta?.toolNotification);
  for (const u of noted) {
    assert.deepEqual(Object.keys(u.update).sort(), ["_meta", "sessionUpdate", "status", "toolCallId"], JSON.stringify(u));
    assert.equal(u.update.toolCallId, id);
    assert.equal(u.update.status, "in_progress");
    assert.deepEqual(Object.keys(u.update._meta), ["toolNotification"]);
    assert.deepEqual(Object.keys(u.update._meta.toolNotification), ["type", "params"]);
  }
  const notes = noted.map((u) => u.update._meta.toolNotification);
  assert.deepEqual(notes, expectedNotes, JSON.stringify(notes));
}

await run("ACP SDK turn notifications", async (cleanup) => {
  const root = tempFolder("tovan-acp-notes-");
  cleanup.push(() => rmSync(root, { recursive: true, force: true }));
  const fake = await fakeOpenAI([], { models: ["gpt-4o"] });
  cleanup.push(fake.close);
  workingModel(fake);
  const env = providerEnv(fake);

  // The harness's client declares custom notifications.
  await serve({ root, env }, async (ctx, updates) => {
    const { sessionId } = await ctx.request("session/new", { cwd: root, mcpServers: [notifying] });
    const answer = await ctx.request("session/prompt", { sessionId, prompt: text("do the work") });
    assert.equal(answer.stopReason, "end_turn");
    checkToolNotes(updates, sessionId);
    const usages = updates.ownOf(sessionId, "message_usage");
    assert.equal(usages.length, 2, JSON.stringify(updates.own));
    for (const u of usages) {
      assert.equal(typeof u.update.messageId, "string", JSON.stringify(u));
      assert.equal(u.update.usage.inputTokens, 11, JSON.stringify(u));
      assert.equal(u.update.usage.outputTokens, 3);
      assert.equal(u.update.usage.isCompaction, false);
    }
    assert.notEqual(usages[0].update.messageId, usages[1].update.messageId);
  });

  // Without the capability the tool notifications still come, the program's own do not.
  await serve(
    { root, env, clientCapabilities: { fs: { readTextFile: false, writeTextFile: false }, terminal: false } },
    async (ctx, updates) => {
      const { sessionId } = await ctx.request("session/new", { cwd: root, mcpServers: [notifying] });
      const answer = await ctx.request("session/prompt", { sessionId, prompt: text("do the work") });
      assert.equal(answer.stopReason, "end_turn");
      checkToolNotes(updates, sessionId);
      assert.deepEqual(updates.own, []);
    },
  );
});
