// Tool-call labels of `tovan acp`: for a client that declares toolCallLabelEnrichment the
// session's model names each tool call and a finished chain of calls, the labels reach
// the client as extra tool-call updates, are stored with the calls and come back when the
// session is loaded; a client that does not declare it gets the plain titles and no
// label requests are made.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";

import { cleanupTovan, fakeOpenAI, initializeParams, providerEnv, run, startTovan, text, withClient } from "./harness.mjs";

const TITLE_PROMPT =
  "Summarize this tool call in a short lowercase phrase (3-8 words). No punctuation. No quotes. Examples: reading project configuration, checking network connectivity, listing files in src directory";
const CHAIN_PROMPT =
  "Summarize this sequence of tool calls in a short lowercase phrase (3-8 words). No punctuation. No quotes. Examples: applied dark mode polish, scanned for security issues, refactored config loading";

const labelCaps = (labels) => ({
  fs: { readTextFile: true, writeTextFile: true },
  terminal: false,
  _meta: { tovan: { customNotifications: true, toolCallLabelEnrichment: labels } },
});
const handlers = {
  "fs/write_text_file": (params) => {
    writeFileSync(params.path, params.content);
    return {};
  },
};
// One answer with two writes, then a closing text: a chain of two calls.
const script = () => [
  {
    toolCalls: [
      { id: "call_a", name: "write", arguments: { path: `a.txt`, content: "a\n" } },
      { id: "call_b", name: "write", arguments: { path: `b.txt`, content: "b\n" } },
    ],
  },
  { text: "wrote both" },
];
// The label requests: the ones that offer the model no tools.
const labelRequests = (fake) => fake.requests.filter((r) => !(Array.isArray(r.tools) && r.tools.length));
const systemOf = (r) => r.messages.find((m) => m.role === "system")?.content;
const userOf = (r) => {
  const c = r.messages.find((m) => m.role === "user")?.content;
  return typeof c === "string" ? c : c.map((p) => p.text).join("");
};
const titleUpdates = (updates, id) => updates.of(id, "tool_call_update").filter((u) => "title" in u.update);
const chainUpdates = (updates, id) =>
  updates.of(id, "tool_call_update").filter((u) => u.update._meta?.tovan?.toolChainSummary);

await run("labels made, sent, stored and replayed", async (cleanup) => {
  // The answer keeps its capitals and full stop: it is only trimmed.
  const fake = await fakeOpenAI([], { title: "  Writing The Files. " });
  cleanup.push(fake.close);
  const first = startTovan({ env: providerEnv(fake) });
  cleanupTovan(cleanup, first);
  fake.push(...script());
  let sessionId;
  await withClient(first, handlers, async (ctx, updates) => {
    await ctx.request("initialize", initializeParams(labelCaps(true)));
    sessionId = (await ctx.request("session/new", { cwd: first.root, mcpServers: [] })).sessionId;
    const answer = await ctx.request("session/prompt", { sessionId, prompt: text("write two files") });
    assert.equal(answer.stopReason, "end_turn");
    // The plain titles come first, on the tool calls themselves.
    const calls = updates.of(sessionId, "tool_call");
    assert.deepEqual(
      calls.map((u) => u.update.title),
      ["write · a.txt", "write · b.txt"],
    );
    await updates.waitFor((u) => u.sessionId === sessionId && u.update._meta?.tovan?.toolChainSummary);
    for (const id of ["call_a", "call_b"]) {
      await updates.waitFor(
        (u) => u.sessionId === sessionId && u.update.sessionUpdate === "tool_call_update" && u.update.toolCallId === id && "title" in u.update,
      );
    }
    // A title update carries the title alone; the chain update its meta alone, on the
    // chain's first call.
    for (const u of titleUpdates(updates, sessionId)) {
      assert.deepEqual(Object.keys(u.update).sort(), ["sessionUpdate", "title", "toolCallId"]);
      assert.equal(u.update.title, "Writing The Files.");
    }
    const chains = chainUpdates(updates, sessionId);
    assert.equal(chains.length, 1);
    assert.deepEqual(chains[0].update, {
      sessionUpdate: "tool_call_update",
      toolCallId: "call_a",
      _meta: { tovan: { toolChainSummary: { summary: "Writing The Files.", count: 2 } } },
    });

    // What the model was asked: two titles and one chain, each one user message.
    const asked = labelRequests(fake);
    assert.equal(asked.length, 3, JSON.stringify(asked.map(systemOf)));
    const titles = asked.filter((r) => systemOf(r) === TITLE_PROMPT).map(userOf).sort();
    assert.deepEqual(titles, [
      `Tool: write\nArguments: {"path":"a.txt","content":"a\\n"}`,
      `Tool: write\nArguments: {"path":"b.txt","content":"b\\n"}`,
    ]);
    const chain = asked.filter((r) => systemOf(r) === CHAIN_PROMPT).map(userOf);
    assert.deepEqual(chain, [
      "Tool call sequence:\n" +
        `Step 1: write {"path":"a.txt","content":"a\\n"}\n` +
        `Step 2: write {"path":"b.txt","content":"b\\n"}\n`,
    ]);
    for (const r of asked) assert.deepEqual(r.messages.map((m) => m.role), ["system", "user"]);
    await ctx.request("quit", {});
  });
  assert.equal(await first.exited, 0);

  // A second program on the same folder replays the stored labels to a client that asks
  // for them, and the plain titles to one that does not.
  for (const labels of [true, false]) {
    const again = startTovan({ env: providerEnv(fake), root: first.root });
    cleanupTovan(cleanup, again);
    await withClient(again, handlers, async (ctx, updates) => {
      await ctx.request("initialize", initializeParams(labelCaps(labels)));
      await ctx.request("session/load", { sessionId, cwd: first.root, mcpServers: [] });
      const calls = updates.of(sessionId, "tool_call").map((u) => u.update);
      assert.deepEqual(
        calls.map((c) => c.toolCallId),
        ["call_a", "call_b"],
      );
      if (labels) {
        assert.deepEqual(calls.map((c) => c.title), ["Writing The Files.", "Writing The Files."]);
        assert.deepEqual(calls[0]._meta.tovan.toolChainSummary, { summary: "Writing The Files.", count: 2 });
        assert.equal(calls[1]._meta.tovan.toolChainSummary, undefined);
      } else {
        assert.deepEqual(calls.map((c) => c.title), [`write · a.txt`, `write · b.txt`]);
        assert.equal(calls[0]._meta.tovan.toolChainSummary, undefined);
      }
      await ctx.request("quit", {});
    });
    assert.equal(await again.exited, 0);
  }
});

await run("no labels for a client that did not ask", async (cleanup) => {
  const fake = await fakeOpenAI([], { title: "unused" });
  cleanup.push(fake.close);
  const tovan = startTovan({ env: providerEnv(fake) });
  cleanupTovan(cleanup, tovan);
  fake.push(...script());
  await withClient(tovan, handlers, async (ctx, updates) => {
    await ctx.request("initialize", initializeParams(labelCaps(false)));
    const { sessionId } = await ctx.request("session/new", { cwd: tovan.root, mcpServers: [] });
    assert.equal((await ctx.request("session/prompt", { sessionId, prompt: text("write two files") })).stopReason, "end_turn");
    // A label task would have asked at once; give one a moment to show up.
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(labelRequests(fake), []);
    assert.deepEqual(titleUpdates(updates, sessionId), []);
    assert.deepEqual(chainUpdates(updates, sessionId), []);
    await ctx.request("quit", {});
  });
});
