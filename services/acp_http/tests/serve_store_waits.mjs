// While another process holds the write lock of `sessions.db`, a session's prompt waits
// for it (up to the store's busy timeout) and lands once it is let go, and meanwhile the
// program answers reads of its other sessions: the listing and a session's info.
import assert from "node:assert/strict";
import { join } from "node:path";
import { DatabaseSync } from "node:sqlite";

import { onBothTransports, text } from "./serve_harness.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

await onBothTransports("reads answer while a prompt waits on another process's write lock", {}, async (ctx, { root }) => {
  const waiting = (await ctx.request("session/new", { cwd: root, mcpServers: [] })).sessionId;
  const other = (await ctx.request("session/new", { cwd: root, mcpServers: [] })).sessionId;
  for (const sessionId of [waiting, other]) {
    assert.equal((await ctx.request("session/prompt", { sessionId, prompt: text("first") })).stopReason, "end_turn");
  }

  const db = new DatabaseSync(join(root, "data", "sessions", "sessions.db"));
  db.exec("PRAGMA busy_timeout = 10000");
  db.exec("BEGIN IMMEDIATE");
  let released = false;
  let settled = false;
  const prompt = ctx.request("session/prompt", { sessionId: waiting, prompt: text("held") }).finally(() => (settled = true));
  // A failure below ends the connection under the prompt; its own failure is not the news.
  prompt.catch(() => {});
  try {
    // Reads asked while the prompt waits on the lock (the first soon after it began, the
    // last well after it reached its first write) are answered before the lock goes.
    for (let round = 0; round < 3; round++) {
      await sleep(400);
      const listed = await ctx.request("session/list", {});
      assert.deepEqual(listed.sessions.map((s) => s.sessionId).sort(), [waiting, other].sort());
      const info = (await ctx.request("_tovan/unstable/session/info", { sessionId: other })).session;
      assert.equal(info.sessionId, other);
      assert.equal(info._meta.messageCount, 2, JSON.stringify(info));
      assert.equal(settled, false, "the prompt ended while another process held the write lock");
    }
  } finally {
    db.exec("COMMIT");
    released = true;
    db.close();
  }
  const answer = await prompt;
  assert.ok(released);
  assert.equal(answer.stopReason, "end_turn");
  const listed = await ctx.request("session/list", {});
  assert.equal(listed.sessions.length, 2);
});
