// Trace export of `tovan acp`: with both Langfuse keys and LANGFUSE_URL at a fake
// ingestion endpoint, a turn with a tool call reaches the endpoint in the 5-second
// sending cycle while the program stays open (nothing is sent at exit): one Basic-auth
// POST creating the trace and the observations of the reply and of the tool call.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { createServer } from "node:http";

import { cleanupTovan, fakeOpenAI, initializeParams, providerEnv, run, startTovan, until, withClient } from "./harness.mjs";

async function fakeIngestion() {
  const posts = [];
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      const parsed = JSON.parse(body);
      posts.push({ method: req.method, url: req.url, headers: req.headers, batch: parsed.batch });
      const successes = parsed.batch.map((e) => ({ id: e.id, status: 201 }));
      res.writeHead(207, { "content-type": "application/json" });
      res.end(JSON.stringify({ successes, errors: [] }));
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${server.address().port}`, posts, close: () => new Promise((r) => server.close(r)) };
}

await run("a tool-call turn is exported to Langfuse in the sending cycle", async (cleanup) => {
  const ingestion = await fakeIngestion();
  cleanup.push(ingestion.close);
  const fake = await fakeOpenAI([
    { toolCalls: [{ id: "call_w", name: "write", arguments: { path: "a.txt", content: "a\n" } }] },
    { text: "wrote it" },
  ]);
  cleanup.push(fake.close);
  const env = providerEnv(fake, {
    LANGFUSE_PUBLIC_KEY: "pk-lf-test",
    LANGFUSE_SECRET_KEY: "sk-lf-test",
    LANGFUSE_URL: ingestion.url,
    OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT: "true",
  });
  const tovan = startTovan({ env });
  cleanupTovan(cleanup, tovan);
  const handlers = {
    "fs/write_text_file": (params) => {
      writeFileSync(params.path, params.content);
      return {};
    },
  };
  await withClient(tovan, handlers, async (ctx) => {
    await ctx.request("initialize", initializeParams());
    const { sessionId } = await ctx.request("session/new", { cwd: tovan.root, mcpServers: [] });
    const answer = await ctx.request("session/prompt", { sessionId, prompt: [{ type: "text", text: "write a" }] });
    assert.equal(answer.stopReason, "end_turn");
    // The program stays open: the upload must come from the cycle, not from an exit flush.
    const created = (name) =>
      ingestion.posts.some((p) => p.batch.some((e) => e.type === "observation-create" && e.body.name === name));
    const toolOutput = () =>
      ingestion.posts.some((p) => p.batch.some((e) => e.type === "span-update" && typeof e.body.output === "string"));
    await until(() => created("dispatch_tool_call") && created("reply") && toolOutput(), "the exported observations", 15000);
    assert.equal(tovan.child.exitCode, null);
    await ctx.request("quit", {});
  });

  const first = ingestion.posts[0];
  assert.equal(first.method, "POST");
  assert.equal(first.url, "/api/public/ingestion");
  assert.equal(first.headers.authorization, "Basic " + Buffer.from("pk-lf-test:sk-lf-test").toString("base64"));
  assert.equal(first.headers["content-type"], "application/json");
  const events = ingestion.posts.flatMap((p) => p.batch);
  const traces = events.filter((e) => e.type === "trace-create" && e.body.tags);
  assert.equal(traces.length, 1, "one trace for the process");
  const observations = events.filter((e) => e.type === "observation-create");
  const reply = observations.find((e) => e.body.name === "reply");
  const tool = observations.find((e) => e.body.name === "dispatch_tool_call");
  assert.ok(reply && tool);
  assert.equal(tool.body.traceId, traces[0].body.id);
  assert.equal(tool.body.metadata["gen_ai.tool.name"], "write");
  assert.equal(tool.body.metadata["gen_ai.tool.call.id"], "call_w");
  // Its outcome, as the conversation got it, is the observation's output.
  const output = events.find((e) => e.type === "span-update" && e.body.id === tool.body.id && e.body.output);
  assert.ok(output, "the tool observation's output");
  assert.equal(JSON.parse(output.body.output).status, "success");
  const input = events.find((e) => e.type === "span-update" && e.body.id === tool.body.id && e.body.input);
  assert.deepEqual(JSON.parse(input.body.input), { tool: "write", arguments: { path: "a.txt", content: "a\n" } });
  // The tool call nests inside the reply (through its stream span).
  const byId = new Map(observations.map((e) => [e.body.id, e.body]));
  let parent = byId.get(tool.body.parentObservationId);
  while (parent && parent.id !== reply.body.id) parent = byId.get(parent.parentObservationId);
  assert.ok(parent, "dispatch_tool_call sits under reply");
  // Envelopes are never resent once accepted.
  assert.equal(new Set(events.map((e) => e.id)).size, events.length);
});
