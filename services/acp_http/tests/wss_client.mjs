// Run by serve_tls.mjs with NODE_EXTRA_CA_CERTS naming the server's certificate:
// initialize and a new session over wss, the agent's name on standard output.
//   node wss_client.mjs <tests/peers folder> <tovan program> <port> <key> <folder>
import { initializeParams, withStream, wsClient } from "./serve_harness.mjs";

const [port, key, folder] = process.argv.slice(4);
const stream = wsClient.createWebSocketStream(`wss://127.0.0.1:${port}/acp?token=${encodeURIComponent(key)}`);
await withStream(stream, {}, async (ctx) => {
  const init = await ctx.request("initialize", initializeParams());
  const made = await ctx.request("session/new", { cwd: folder, mcpServers: [] });
  console.log(JSON.stringify({ agent: init.agentInfo?.name, session: made.sessionId }));
});
