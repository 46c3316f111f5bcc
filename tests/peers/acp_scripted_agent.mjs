// A scripted ACP agent on the SDK's agent() app, standing in for the external agents that
// tovan can use as its model (pi-acp, copilot --acp, codex-acp, claude-agent-acp, amp-acp).
//
// Settings come from the environment:
//   ACP_FAKE_LOG    a file that gets one JSON line per event: the start (argv, a few
//                   variables, pid), every request with its params, permission answers.
//   ACP_FAKE_LOAD   "1": the agent offers session/load.
//   ACP_FAKE_CLOSE  "1": the agent offers session/close.
//   ACP_FAKE_MCP_HTTP "1": the agent accepts HTTP MCP servers.
//   ACP_FAKE_EXIT_EARLY "1": the process ends before answering initialize.
//   ACP_FAKE_REFUSE_EFFORT "1": refuses every change of its effort option (-32602).
//   ACP_FAKE_AUTH_NEW "1": refuses session/new until its user signs in (-32000).
// Cues in the prompt text pick the turn's behaviour:
//   "tool"        a tool call that starts and completes, with its output
//   "permission"  asks for permission first; runs the tool only when allowed
//   "stall"       never answers
//   "die"         exits in the middle of the turn
//   "junk"        writes lines that are not JSON before answering
//   "endless"     starts a message and never ends its line, for as long as it is read
//   "auth"        refuses the prompt with -32000
//   "effort"      refuses with -32602
//   "reject-handoff"  refuses any prompt that carries the handoff text (-32603)
//   "flood"       a hundred answer chunks before the answer
//   "change effort"   switches its own effort option to high and says so
// Otherwise the answer is "echo: <prompt text>" in two chunks, with a reasoning chunk.
import { appendFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { Readable, Writable } from "node:stream";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "package.json"));
const acp = await import(pathToFileURL(require.resolve("@agentclientprotocol/sdk")).href);

const env = process.env;
const record = (event) => {
  if (env.ACP_FAKE_LOG) appendFileSync(env.ACP_FAKE_LOG, JSON.stringify(event) + "\n");
};
record({
  event: "start",
  argv: process.argv.slice(2),
  program: env.ACP_FAKE_NAME ?? "",
  pid: process.pid,
  env: { PATH: env.PATH ?? null, CLAUDECODE: env.CLAUDECODE ?? null },
});
if (env.ACP_FAKE_EXIT_EARLY === "1") process.exit(2);

const modes = {
  currentModeId: "default",
  availableModes: [
    { id: "default", name: "Default" },
    { id: "bypassPermissions", name: "Bypass" },
    { id: "plan", name: "Plan" },
    { id: "https://agentclientprotocol.com/protocol/session-modes#agent", name: "Agent" },
    { id: "https://agentclientprotocol.com/protocol/session-modes#plan", name: "Plan URL" },
    { id: "agent-full-access", name: "Full" },
    { id: "read-only", name: "Read only" },
    { id: "agent", name: "Agent" },
    { id: "bypass", name: "Bypass" },
  ],
};
const state = { model: "sonnet", effort: "medium", sessions: 0 };
const configOptions = () => [
  {
    id: "model",
    name: "Model",
    category: "model",
    type: "select",
    currentValue: state.model,
    options: [
      { value: "sonnet", name: "Sonnet" },
      { value: "opus", name: "Opus" },
    ],
  },
  {
    id: "effort",
    name: "Effort",
    category: "thought_level",
    type: "select",
    currentValue: state.effort,
    options: [
      { value: "low", name: "Low" },
      { value: "medium", name: "Medium" },
      { value: "high", name: "High" },
    ],
  },
];
const HANDOFF = "Conversation context from tovan before this ACP provider session was created:";

const app = acp.agent({ name: "scripted-agent" });
const logged = (method, handler) =>
  app.onRequest(method, async (ctx) => {
    record({ event: "request", method, params: ctx.params });
    return handler(ctx);
  });

logged("initialize", () => ({
  protocolVersion: 1,
  agentCapabilities: {
    loadSession: env.ACP_FAKE_LOAD === "1",
    mcpCapabilities: { http: env.ACP_FAKE_MCP_HTTP === "1", sse: true },
    sessionCapabilities: env.ACP_FAKE_CLOSE === "1" ? { close: {} } : {},
  },
}));
logged("session/new", () => {
  if (env.ACP_FAKE_AUTH_NEW === "1") throw new acp.RequestError(-32000, "Authentication required");
  // Ids differ between runs, as a real agent's do.
  const sessionId = `s-${process.pid}-${++state.sessions}`;
  record({ event: "session", sessionId });
  return { sessionId, modes, configOptions: configOptions() };
});
logged("session/load", () => ({ modes, configOptions: configOptions() }));
logged("session/close", () => ({}));
logged("session/set_mode", () => ({}));
logged("session/set_config_option", ({ params }) => {
  if (params.configId === "effort" && env.ACP_FAKE_REFUSE_EFFORT === "1") {
    throw new acp.RequestError(-32602, "Invalid params", "effort not allowed");
  }
  if (params.configId === "model") state.model = params.value;
  if (params.configId === "effort") state.effort = params.value;
  return { configOptions: configOptions() };
});

const text = (t) => ({ type: "text", text: t });
logged("session/prompt", async ({ params, client }) => {
  const sessionId = params.sessionId;
  const words = params.prompt.filter((p) => p.type === "text").map((p) => p.text);
  const all = words.join("\n");
  const request = words[words.length - 1] ?? "";
  const update = (u) => client.notify("session/update", { sessionId, update: u });

  if (all.includes(HANDOFF) && request.includes("reject-handoff")) {
    throw new acp.RequestError(-32603, "Internal error", "no handoff please");
  }
  if (request.includes("auth")) throw new acp.RequestError(-32000, "Authentication required");
  if (request.includes("stall")) return new Promise(() => setInterval(() => {}, 1000));
  if (request.includes("die")) {
    await update({ sessionUpdate: "agent_message_chunk", content: text("about to") });
    setTimeout(() => process.exit(3), 50);
    return new Promise(() => {});
  }
  if (request.includes("endless")) {
    process.stdout.on("error", () => process.exit(0));
    const piece = "x".repeat(1 << 20);
    const pump = () => {
      while (process.stdout.write(piece)) {}
      process.stdout.once("drain", pump);
    };
    process.stdout.write('{"jsonrpc":"2.0","method":"session/update","params":{"text":"');
    pump();
    return new Promise(() => {});
  }
  if (request.includes("junk")) process.stdout.write("this is not json\n\n{\"half\":\n");
  if (request.includes("flood")) {
    for (let i = 0; i < 100; ++i) await update({ sessionUpdate: "agent_message_chunk", content: text(`${i} `) });
    record({ event: "answered" });
    return { stopReason: "end_turn" };
  }

  if (request.includes("change effort")) {
    // The agent switches its own effort selector.
    state.effort = "high";
    await update({ sessionUpdate: "config_option_update", configOptions: configOptions() });
  }
  await update({ sessionUpdate: "agent_thought_chunk", content: text("thinking it over") });
  if (request.includes("tool") || request.includes("permission")) {
    const toolCallId = "call-1";
    await update({
      sessionUpdate: "tool_call",
      toolCallId,
      title: "Write notes.txt",
      kind: "edit",
      status: "pending",
      rawInput: { path: "notes.txt" },
    });
    let allowed = true;
    if (request.includes("permission")) {
      const answer = await client.request("session/request_permission", {
        sessionId,
        toolCall: { toolCallId, title: "Write notes.txt", rawInput: { path: "notes.txt" } },
        options: [
          { optionId: "yes", name: "Allow", kind: "allow_once" },
          { optionId: "always", name: "Always", kind: "allow_always" },
          { optionId: "no", name: "Deny", kind: "reject_once" },
        ],
      });
      record({ event: "permission", answer });
      allowed = answer.outcome.outcome === "selected" && answer.outcome.optionId !== "no";
    }
    if (allowed) record({ event: "tool_ran" });
    await update({
      sessionUpdate: "tool_call_update",
      toolCallId,
      status: allowed ? "completed" : "failed",
      content: [{ type: "content", content: text(allowed ? "wrote notes.txt" : "not allowed") }],
    });
  }
  await update({ sessionUpdate: "usage_update", used: 10, size: 200000 });
  await update({ sessionUpdate: "agent_message_chunk", content: text("echo: ") });
  await update({ sessionUpdate: "agent_message_chunk", content: text(request) });
  return { stopReason: "end_turn", usage: { inputTokens: 11, outputTokens: 7, totalTokens: 18 } };
});

app.connect(acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin)));
