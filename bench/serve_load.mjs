// A bounded load on `tovan serve`: N WebSocket connections (200 by default), opened in
// waves of 20, each running initialize, a new session and five turns against the
// scripted chat-completions fake on loopback. Every turn must end "end_turn" and carry
// the text written for its own session, whole and in order. Prints one JSON object:
// connection rate, turn latency (median, 99th percentile) and the server's peak memory.
// No figure is asserted.
//
//   node serve_load.mjs <tests/peers folder> <tovan program> [connections] [turns]
import { readFileSync, rmSync } from "node:fs";

import { initializeParams, startServe, withStream, wsStream } from "../services/acp_http/tests/serve_harness.mjs";
import { namingModel, timedTurn } from "./serve_turns.mjs";

const connections = Number(process.argv[4] ?? 200);
const turns = Number(process.argv[5] ?? 5);
const wave = 20;

const fake = await namingModel();
const server = await startServe({ env: { OPENAI_HOST: fake.url } });

const latencies = [];
let failures = 0;
let peakKb = 0;
const sample = setInterval(() => {
  try {
    const status = readFileSync(`/proc/${server.child.pid}/status`, "utf8");
    peakKb = Math.max(peakKb, Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? 0));
  } catch {}
}, 100);

async function one(index) {
  await withStream(wsStream(server), {}, async (ctx, updates) => {
    await ctx.request("initialize", initializeParams());
    const { sessionId } = await ctx.request("session/new", { cwd: server.root, mcpServers: [] });
    for (let t = 0; t < turns; t++) {
      if (!(await timedTurn(ctx, updates, sessionId, `c${index} t${t}`, latencies))) failures += 1;
    }
  });
}

const began = performance.now();
for (let i = 0; i < connections; i += wave) {
  await Promise.all(Array.from({ length: Math.min(wave, connections - i) }, (_, k) => one(i + k)));
}
const seconds = (performance.now() - began) / 1000;
clearInterval(sample);
await server.stop();
await fake.close();
rmSync(server.root, { recursive: true, force: true });

latencies.sort((a, b) => a - b);
const pick = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
console.log(
  JSON.stringify({
    connections,
    turns: latencies.length,
    failures,
    seconds: Number(seconds.toFixed(2)),
    connections_per_second: Number((connections / seconds).toFixed(1)),
    turn_ms_median: Number(pick(0.5).toFixed(1)),
    turn_ms_p99: Number(pick(0.99).toFixed(1)),
    server_peak_rss_mb: Number((peakKb / 1024).toFixed(1)),
  }),
);
process.exitCode = failures ? 1 : 0;
