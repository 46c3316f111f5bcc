// A hosted service's model list through `tovan acp`: Tetrate's "v1/models" answer read as
// the compatible family reads one, its own error payloads kept apart; Ollama Cloud's from
// its native tag list.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { rmSync } from "node:fs";

import { providerEnv, rejectsWith, run, serve, tempFolder } from "../../../acp/tests/sdk/harness.mjs";

await run("Tetrate's model list", async (cleanup) => {
  const answers = [
    { data: [{ id: "zeta" }, 7, { id: "alpha" }, { name: "no id" }] },
    { error: { code: 401, message: "bad key" } },
    { models: [] },
  ];
  const targets = [];
  const server = createServer((req, res) => {
    targets.push(req.url);
    req.resume();
    req.on("end", () => {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify(answers[targets.length - 1] ?? {}));
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  cleanup.push(() => new Promise((r) => server.close(r)));
  const root = tempFolder();
  cleanup.push(() => rmSync(root, { recursive: true, force: true }));

  const env = providerEnv(null, {
    TETRATE_HOST: `http://127.0.0.1:${server.address().port}`,
    TETRATE_API_KEY: "tk",
    TOVAN_PROVIDER: "tetrate",
  });
  await serve({ root, env }, async (ctx) => {
    const list = (params) => ctx.request("_tovan/unstable/providers/supported-models/list", params);
    assert.deepEqual(await list({ providerId: "tetrate" }), { providerId: "tetrate", models: ["alpha", "zeta"] });
    // The router's own error code decides: a 401 inside a 200 answer is a sign-in failure.
    await rejectsWith(list({ providerId: "tetrate" }), -32000);
    await rejectsWith(list({ providerId: "tetrate" }), -32603,
      "Failed to fetch provider supported models: Request failed: Missing 'data' array in models response");
  });
  assert.deepEqual(targets, ["/v1/models", "/v1/models", "/v1/models"]);
});

// Ollama Cloud lists from its native tag list at the service's origin, in the Ollama
// listing's own words when the service fails.
await run("Ollama Cloud's model list", async (cleanup) => {
  const answers = [
    [500, { error: "busy" }],
    [200, { models: [{ name: "qwen3-coder:480b-cloud" }, { name: "gpt-oss:120b" }, { size: 1 }] }],
  ];
  const targets = [];
  const server = createServer((req, res) => {
    targets.push(req.url);
    req.resume();
    req.on("end", () => {
      const [status, body] = answers[targets.length - 1] ?? [404, {}];
      res.writeHead(status, { "content-type": "application/json" });
      res.end(JSON.stringify(body));
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  cleanup.push(() => new Promise((r) => server.close(r)));
  const root = tempFolder();
  cleanup.push(() => rmSync(root, { recursive: true, force: true }));

  const env = providerEnv(null, {
    OLLAMA_CLOUD_HOST: `http://127.0.0.1:${server.address().port}`,
    OLLAMA_CLOUD_API_KEY: "oc-1",
  });
  await serve({ root, env }, async (ctx) => {
    const list = () => ctx.request("_tovan/unstable/providers/supported-models/list", { providerId: "ollama_cloud" });
    await rejectsWith(list(), -32603,
      "Failed to fetch provider supported models: Request failed: Failed to fetch models: HTTP 500 Internal Server Error");
    assert.deepEqual(await list(), { providerId: "ollama_cloud", models: ["gpt-oss:120b", "qwen3-coder:480b-cloud"] });
  });
  assert.deepEqual(targets, ["/api/tags", "/api/tags"]);
});
