// What the server tells about a session follows every write to the store, however often
// it read the session before: its own, and those another process makes on the same file
// (here this test, through node's own SQLite).
import { rmSync } from "node:fs";
import { join } from "node:path";
import { DatabaseSync } from "node:sqlite";
import assert from "node:assert/strict";

import { run, serve, tempFolder } from "./harness.mjs";

await run("ACP session info after writes of another process", async (cleanup) => {
  const root = tempFolder("tovan-acp-outside-");
  cleanup.push(() => rmSync(root, { recursive: true, force: true }));
  await serve({ root }, async (ctx) => {
    const { sessionId } = await ctx.request("session/new", { cwd: root, mcpServers: [] });
    const info = async () => (await ctx.request("_tovan/unstable/session/info", { sessionId })).session;
    await ctx.request("_tovan/unstable/session/rename", { sessionId, title: "Mine" });
    assert.equal((await info()).title, "Mine");
    assert.equal((await info()).title, "Mine");

    const db = new DatabaseSync(join(root, "data", "sessions", "sessions.db"));
    cleanup.push(() => db.close());
    db.exec("PRAGMA busy_timeout = 10000");
    const write = (sql, ...values) => db.prepare(sql).run(...values);
    write("UPDATE sessions SET name = ? WHERE id = ?", "Theirs", sessionId);
    assert.equal((await info()).title, "Theirs");
    assert.equal((await info()).title, "Theirs");

    await ctx.request("_tovan/unstable/session/rename", { sessionId, title: "Mine again" });
    assert.equal((await info()).title, "Mine again");

    write("UPDATE sessions SET working_dir = ?, updated_at = '2020-01-02 03:04:05' WHERE id = ?", "/elsewhere",
      sessionId);
    const moved = await info();
    assert.equal(moved.cwd, "/elsewhere");
    assert.match(moved.updatedAt, /^2020-01-02T03:04:05/);
  });
});
