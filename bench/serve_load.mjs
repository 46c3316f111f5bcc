// A bounded load on `tovan serve`: N WebSocket connections (200 by default), opened in
// waves of 20, each running initialize, a new session and five turns against the
// scripted chat-completions fake on loopback. Every turn must end "end_turn" and carry
// the text written for its own session, whole and in order. Prints one JSON object:
// connection rate, turn latency (median, 99th percentile) and the server's peak memory.
// No figure is asserted.
//
//   node serve_load.mjs <tests/peers folder> <tovan program> [connections] [turns]
import { readFileSync, rmSync } from "node:fs";

import {
  fakeOpenAI, initializeParams, startServe, withStream, wsStream,
} from "../services/acp_http/tests/serve_harness.mjs";

const connections = Number(process.argv[4] ?? 200);
const turns = Number(process.argv[5] ?? 5);
const wave = 20;

// Each answer names its session's prompt, in three chunks, so a crossed or reordered
// stream shows.
const fake = await fakeOpenAI([]);
fake.reply = (body) => {
  // The newest prompt of the conversation (the turn context may follow it).
  const said = JSON.stringify(body.messages).match(/c\d+ t\d+/g)?.at(-1) ?? "?";
  return { text: `answer to ${said}` };
};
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
      const prompt = `c${index} t${t}`;
      updates.clear();
      const start = performance.now();
      const answer = await ctx.request("session/prompt", { sessionId, prompt: [{ type: "text", text: prompt }] });
      latencies.push(performance.now() - start);
      const text = updates.text(sessionId, "agent_message_chunk");
      if (answer.stopReason !== "end_turn" || text !== `answer to ${prompt}`) {
        failures += 1;
        console.error(`connection ${index} turn ${t}: ${answer.stopReason} ${JSON.stringify(text)}`);
      }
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
