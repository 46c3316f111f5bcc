// An MCP server that floods its tool call with log and progress notifications while the
// client reads nothing: the program keeps reading the server, drops what it cannot
// show, stays within a bounded amount of memory, and the call's answer still reaches
// the model, on both turn roads.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { join, resolve } from "node:path";

import { fakeOpenAI, peers, providerEnv, run, serve, tempFolder, text, toolResultsOf, until } from "./harness.mjs";

const count = 30000;
const residentKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);

for (const [road, extra] of [["reply loop", {}], ["state machine", { TOVAN_STATE_MACHINE: "1" }]]) {
  await run(`a tool call flooded with notifications, ${road}`, async (cleanup) => {
    const fake = await fakeOpenAI([
      { toolCalls: [{ id: "call_1", name: "flood__flood", arguments: { count } }] },
      { text: "Flood over." },
    ]);
    cleanup.push(fake.close);
    const root = tempFolder();
    cleanup.push(() => rmSync(root, { recursive: true, force: true }));
    const record = join(root, "record");
    mkdirSync(record);
    const flood = { name: "flood", command: process.execPath, args: [resolve(peers, "mcp_flood_server.mjs"), record], env: [] };
    // Freed memory goes back at once, so that what stays resident is what is held.
    const asan = `${process.env.ASAN_OPTIONS ?? ""}:quarantine_size_mb=0`;
    const env = providerEnv(fake, { TOVAN_MODE: "auto", ASAN_OPTIONS: asan, ...extra });
    await serve({ root, env }, async (ctx, updates, _requests, tovan) => {
      const { sessionId } = await ctx.request("session/new", { cwd: root, mcpServers: [flood] });
      const prompt = ctx.request("session/prompt", { sessionId, prompt: text("flood it") });
      await until(() => updates.of(sessionId).some((u) => u.update.toolCallId === "call_1"), "the tool call", 30000);
      // The client stops reading while the server sends all it has.
      tovan.child.stdout.pause();
      const before = residentKiB(tovan.child.pid);
      let peak = before;
      const deadline = Date.now() + 90000;
      while (!existsSync(join(record, "flooded"))) {
        if (Date.now() > deadline) throw new Error("the server never finished its flood");
        peak = Math.max(peak, residentKiB(tovan.child.pid));
        await new Promise((r) => setTimeout(r, 50));
      }
      peak = Math.max(peak, residentKiB(tovan.child.pid));
      tovan.child.stdout.resume();
      const done = await prompt;
      assert.equal(done.stopReason, "end_turn");
      // Some 250 MB crossed the pipe; a bounded program holds a few dozen of them at once.
      assert.ok(peak - before < 64 * 1024, `resident memory grew by ${peak - before} KiB`);
      const results = toolResultsOf(fake.turns()[1]);
      assert.deepEqual(results, [`flooded ${count}`]);
    });
  });
}
