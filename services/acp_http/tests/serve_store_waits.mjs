// While another process holds the write lock of `sessions.db`, a session's prompt waits
// for it (up to the store's busy timeout) and lands once it is let go, and meanwhile the
// program answers reads of its other sessions: the listing and a session's info; with
// many clients at once too.
import assert from "node:assert/strict";
import { readFileSync, rmSync } from "node:fs";
import { availableParallelism } from "node:os";
import { join } from "node:path";
import { DatabaseSync } from "node:sqlite";

import {
  deferred,
  fakeOpenAI,
  initializeParams,
  onBothTransports,
  run,
  startServe,
  text,
  withStream,
  wsStream,
} from "./serve_harness.mjs";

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

// Many clients at once: while another process holds the write lock, every client's
// prompt waits for it, and every client's reads are still answered, without a thread per
// waiting call: the program's threads stay within the processors, the pool and a few
// more. Once the lock goes, every prompt lands with its own answer.
await run("reads answer while many prompts wait on another process's write lock over tovan serve", async (cleanup) => {
  const clients = 48;
  const fake = await fakeOpenAI([]);
  fake.reply = (body) => ({ text: `answer to ${JSON.stringify(body.messages).match(/prompt \d+/g)?.at(-1)}` });
  cleanup.push(() => fake.close());
  const server = await startServe({ env: { OPENAI_HOST: fake.url } });
  cleanup.push(() => rmSync(server.root, { recursive: true, force: true }));
  cleanup.push(() => server.stop());
  const threads = () => Number(/Threads:\s+(\d+)/.exec(readFileSync(`/proc/${server.child.pid}/status`, "utf8"))[1]);
  // The runtime's workers, the pool's ten readers and its writer, and a few more.
  const bound = availableParallelism() + 11 + 12;

  const ready = deferred();
  const held = deferred();
  let arrived = 0;
  let released = false;
  const answeredWhileHeld = new Set();
  const one = (index) =>
    withStream(wsStream(server), {}, async (ctx, updates) => {
      await ctx.request("initialize", initializeParams());
      const { sessionId } = await ctx.request("session/new", { cwd: server.root, mcpServers: [] });
      // A session is listed once it holds a message.
      assert.equal((await ctx.request("session/prompt", { sessionId, prompt: text("first") })).stopReason, "end_turn");
      if (++arrived === clients) ready.resolve();
      await held.promise;
      updates.clear();
      const prompt = ctx.request("session/prompt", { sessionId, prompt: text(`prompt ${index}`) });
      prompt.catch(() => {});
      while (!released) {
        const listed = await ctx.request("session/list", {});
        const info = (await ctx.request("_tovan/unstable/session/info", { sessionId })).session;
        assert.equal(info.sessionId, sessionId);
        if (!released) {
          assert.equal(listed.sessions.length, clients);
          answeredWhileHeld.add(index);
        }
        await sleep(200);
      }
      assert.equal((await prompt).stopReason, "end_turn");
      assert.equal(updates.text(sessionId, "agent_message_chunk"), `answer to prompt ${index}`);
    });
  const running = Promise.all(Array.from({ length: clients }, (_, i) => one(i)));
  running.catch(() => {});
  await ready.promise;

  const db = new DatabaseSync(join(server.root, "data", "sessions", "sessions.db"));
  db.exec("PRAGMA busy_timeout = 10000");
  db.exec("BEGIN IMMEDIATE");
  let peakThreads = 0;
  try {
    held.resolve();
    // Held until every client's reads were answered, or for 20 s (the program's writes
    // wait 30 s for the lock).
    for (let i = 0; i < 200 && answeredWhileHeld.size < clients; i++) {
      await sleep(100);
      peakThreads = Math.max(peakThreads, threads());
    }
  } finally {
    db.exec("COMMIT");
    released = true;
    db.close();
  }
  await running;
  assert.equal(answeredWhileHeld.size, clients, "clients whose reads were answered while the lock was held");
  assert.ok(peakThreads <= bound, `${peakThreads} threads while the prompts waited (at most ${bound} expected)`);
});
