// `tovan serve` under many clients at once, and while one session waits on a lock.
// First C WebSocket clients (32 by default) each open a session and run T turns at the
// same time against the scripted chat-completions fake on loopback. Then an outside
// connection holds the write lock of `sessions.db` for H ms: one client's prompt waits
// on it while the other clients list the sessions and read their own, over and over.
// Prints one JSON object: turn throughput (every turn, over the time from the moment every
// client has its session to the last answer) and latency, how long the reads took while the
// prompt waited and how many answered before the lock was let go, how long the waiting
// prompt took, the server's processor time per turn while the turns ran, its threads
// (before, at the peak) and its resident memory (before the clients, with the store open,
// at the peak, and once they are gone and the server has been idle for a few seconds). "Warm"
// is the memory once one client has run one turn and left and the server has given back
// what it freed: the code the first turn maps, apart from what the load left. No figure
// is asserted. MALLOC_CONF, when set, reaches the server (heap profiles of a run).
// The clients are spread over a few threads and the fake model has a thread of its own:
// one thread of JavaScript for all of them was busy all the time at 100 clients and more,
// so the figure was the bench's own speed, not the server's.
//
//   node serve_concurrency.mjs <tests/peers folder> <tovan program> [clients] [turns] [hold ms]
import { readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { DatabaseSync } from "node:sqlite";
import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";

import { initializeParams, startServe, withStream, wsStream } from "../services/acp_http/tests/serve_harness.mjs";
import { namingModel, timedTurn } from "./serve_turns.mjs";

const clients = Number(process.argv[4] ?? 32);
const turns = Number(process.argv[5] ?? 5);
const holdMs = Number(process.argv[6] ?? 3000);
// Threads the clients are spread over (client i on thread i mod this).
const clientThreads = 4;

// A promise and the function that settles it.
function signal() {
  let settle;
  const settled = new Promise((r) => (settle = r));
  return { settled, settle };
}

// Every one of `count` callers reaches this point before any goes on; `onAll` runs once
// the last one arrives and its promise is what they all wait for.
function barrier(count, onAll) {
  let arrived = 0;
  const all = signal();
  return () => {
    arrived += 1;
    if (arrived === count) all.settle(onAll());
    return all.settled;
  };
}

// The fake model's thread: answers until the main thread says stop.
async function modelThread() {
  const fake = await namingModel();
  parentPort.postMessage({ url: fake.url });
  parentPort.once("message", async () => {
    await fake.close();
    parentPort.close();
  });
}

// A thread of clients. The main thread starts each phase for all the threads at once:
// "go" (the turns), "held" (the lock is taken), "released"; each thread says when all
// its clients got there.
async function clientThread({ server, indexes }) {
  const phase = { go: signal(), held: signal(), released: signal() };
  let released = false;
  parentPort.on("message", (name) => {
    if (name === "released") released = true;
    phase[name].settle();
  });
  const latencies = [];
  const readLatencies = [];
  let failures = 0;
  let readsWhileHeld = 0;
  let waitingPromptMs = 0;
  let lockFailures = 0;
  const ready = barrier(indexes.length, () => parentPort.postMessage({ ready: true }));
  const turnsDone = barrier(indexes.length, () => parentPort.postMessage({ latencies, failures }));
  const lockDone = barrier(indexes.length, () =>
    parentPort.postMessage({ readLatencies, readsWhileHeld, waitingPromptMs, lockFailures }),
  );
  const client = (index) =>
    withStream(wsStream(server), {}, async (ctx, updates) => {
      await ctx.request("initialize", initializeParams());
      const { sessionId } = await ctx.request("session/new", { cwd: server.root, mcpServers: [] });
      ready();
      await phase.go.settled;
      for (let t = 0; t < turns; t++) {
        if (!(await timedTurn(ctx, updates, sessionId, `c${index} t${t}`, latencies))) failures += 1;
      }
      turnsDone();
      await phase.held.settled;
      if (index === 0) {
        const start = performance.now();
        const answer = await ctx.request("session/prompt", { sessionId, prompt: [{ type: "text", text: "c0 t99" }] });
        waitingPromptMs = performance.now() - start;
        if (answer.stopReason !== "end_turn") lockFailures += 1;
      } else {
        // Reads of other sessions until the lock is let go.
        while (!released) {
          const start = performance.now();
          await ctx.request("session/list", {});
          await ctx.request("_tovan/unstable/session/info", { sessionId });
          readLatencies.push(performance.now() - start);
          if (!released) readsWhileHeld += 1;
        }
      }
      lockDone();
    });
  await Promise.all(indexes.map(client));
  parentPort.close();
}

// Starts a thread of this file; its first message is what it resolves with.
function thread(data) {
  const worker = new Worker(new URL(import.meta.url), { workerData: data, argv: process.argv.slice(2) });
  worker.on("error", (e) => {
    console.error(e);
    process.exit(1);
  });
  return worker;
}

// The next message of each thread, all of them.
const fromEach = (workers) => Promise.all(workers.map((w) => new Promise((r) => w.once("message", r))));

async function main() {
  const model = thread({ role: "model" });
  const [{ url: modelUrl }] = await fromEach([model]);
  const heapSettings = process.env.MALLOC_CONF ? { MALLOC_CONF: process.env.MALLOC_CONF } : {};
  const server = await startServe({ env: { OPENAI_HOST: modelUrl, ...heapSettings } });

  // The server's thread count and resident memory (MB), from the kernel; of that memory,
  // the part that is no file's (the heaps and the stacks): the code a turn runs adds file
  // pages no allocator gives back.
  function serverStatus() {
    const status = readFileSync(`/proc/${server.child.pid}/status`, "utf8");
    return {
      threads: Number(/Threads:\s+(\d+)/.exec(status)[1]),
      rssMb: Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024,
      anonMb: Number(/RssAnon:\s+(\d+)/.exec(status)[1]) / 1024,
    };
  }
  // The processor time the server has used (ms), its threads that ended included: user
  // and system time, the 14th and 15th fields of its stat, in clock ticks of 10 ms.
  function serverCpuMs() {
    const stat = readFileSync(`/proc/${server.child.pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return (Number(fields[11]) + Number(fields[12])) * 10;
  }
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // "Before" is the started server with its store open: the store opens with the first
  // connection, so one client lists the sessions and leaves first.
  await withStream(wsStream(server), {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());
    await ctx.request("session/list", {});
  });
  await sleep(1000);
  const before = serverStatus();
  // One client, one turn, then idle past the server's give-back (at once and 2 s later).
  const warmLatencies = [];
  let warmFailed = false;
  await withStream(wsStream(server), {}, async (ctx, updates) => {
    await ctx.request("initialize", initializeParams());
    const { sessionId } = await ctx.request("session/new", { cwd: server.root, mcpServers: [] });
    warmFailed = !(await timedTurn(ctx, updates, sessionId, "c0 t98", warmLatencies));
  });
  await sleep(3000);
  const warm = serverStatus();
  let peak = { ...warm };
  const sampler = setInterval(() => {
    try {
      const now = serverStatus();
      peak = {
        threads: Math.max(peak.threads, now.threads),
        rssMb: Math.max(peak.rssMb, now.rssMb),
        anonMb: Math.max(peak.anonMb, now.anonMb),
      };
    } catch {}
  }, 50);
  const began = performance.now();

  const where = { url: server.url, port: server.port, root: server.root };
  const workers = Array.from({ length: Math.min(clientThreads, clients) }, (_, w) => {
    const indexes = Array.from({ length: clients }, (_, i) => i).filter((i) => i % clientThreads === w);
    return thread({ role: "clients", server: where, indexes });
  });
  const ended = Promise.all(workers.map((w) => new Promise((r) => w.once("exit", r))));
  const toAll = (name) => workers.forEach((w) => w.postMessage(name));

  // Every client has its session: the turns start together.
  await fromEach(workers);
  const turnsBegan = performance.now();
  const cpuAtTurns = serverCpuMs();
  toAll("go");
  const turnsOf = await fromEach(workers);
  const turnsSeconds = (performance.now() - turnsBegan) / 1000;
  const turnsCpuMs = serverCpuMs() - cpuAtTurns;
  const latencies = turnsOf.flatMap((t) => t.latencies);
  let failures = (warmFailed ? 1 : 0) + turnsOf.reduce((sum, t) => sum + t.failures, 0);

  const db = new DatabaseSync(join(server.root, "data", "sessions", "sessions.db"));
  db.exec("PRAGMA busy_timeout = 10000");
  db.exec("BEGIN IMMEDIATE");
  const heldAt = performance.now();
  const lockPhase = fromEach(workers);
  toAll("held");
  await sleep(holdMs);
  db.exec("COMMIT");
  const lockReleasedAt = performance.now();
  db.close();
  toAll("released");
  const lockOf = await lockPhase;
  await ended;
  const readLatencies = lockOf.flatMap((l) => l.readLatencies);
  const readsWhileHeld = lockOf.reduce((sum, l) => sum + l.readsWhileHeld, 0);
  const waitingPromptMs = Math.max(...lockOf.map((l) => l.waitingPromptMs));
  failures += lockOf.reduce((sum, l) => sum + l.lockFailures, 0);
  const runSeconds = (performance.now() - began) / 1000;
  clearInterval(sampler);
  await sleep(5000);
  const after = serverStatus();
  await server.stop();
  model.postMessage("stop");
  rmSync(server.root, { recursive: true, force: true });

  const pick = (list, q) => {
    const sorted = [...list].sort((a, b) => a - b);
    return sorted.length ? Number(sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))].toFixed(1)) : null;
  };
  console.log(
    JSON.stringify({
      clients,
      client_threads: workers.length,
      turns: latencies.length,
      failures,
      turns_per_second: Number((latencies.length / turnsSeconds).toFixed(1)),
      turn_ms_median: pick(latencies, 0.5),
      turn_ms_p99: pick(latencies, 0.99),
      cpu_ms_per_turn: Number((turnsCpuMs / latencies.length).toFixed(1)),
      lock_held_ms: Number((lockReleasedAt - heldAt).toFixed(0)),
      reads_answered_while_held: readsWhileHeld,
      read_ms_median: pick(readLatencies, 0.5),
      read_ms_max: pick(readLatencies, 1),
      waiting_prompt_ms: Number(waitingPromptMs.toFixed(0)),
      run_seconds: Number(runSeconds.toFixed(1)),
      threads_before: before.threads,
      threads_warm: warm.threads,
      threads_peak: peak.threads,
      threads_after: after.threads,
      rss_mb_before: Number(before.rssMb.toFixed(1)),
      rss_mb_warm: Number(warm.rssMb.toFixed(1)),
      rss_mb_peak: Number(peak.rssMb.toFixed(1)),
      rss_mb_after: Number(after.rssMb.toFixed(1)),
      anon_mb_before: Number(before.anonMb.toFixed(1)),
      anon_mb_warm: Number(warm.anonMb.toFixed(1)),
      anon_mb_peak: Number(peak.anonMb.toFixed(1)),
      anon_mb_after: Number(after.anonMb.toFixed(1)),
    }),
  );
  process.exitCode = failures ? 1 : 0;
}

if (!isMainThread) {
  await (workerData.role === "model" ? modelThread() : clientThread(workerData));
} else {
  await main();
}
