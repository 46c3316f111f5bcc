// Dictation through `tovan acp` with OPENAI_BASE_URL: the upload and the chat model's
// transcription reach the address the chat provider would, written without a scheme and
// with form-encoded query pairs.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { rmSync } from "node:fs";

import { providerEnv, rejectsWith, run, serve, tempFolder, wavClip } from "../../../acp/tests/sdk/harness.mjs";

await run("dictation follows OPENAI_BASE_URL as the chat provider reads it", async (cleanup) => {
  const urls = [];
  const server = createServer((req, res) => {
    urls.push(req.url);
    req.resume();
    req.on("end", () => {
      res.writeHead(200, { "content-type": "application/json" });
      if (req.url.includes("/audio/transcriptions")) res.end(JSON.stringify({ text: "heard" }));
      else res.end(JSON.stringify({ choices: [{ message: { role: "assistant", content: "understood" } }] }));
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  cleanup.push(() => new Promise((r) => server.close(r)));
  const root = tempFolder();
  cleanup.push(() => rmSync(root, { recursive: true, force: true }));
  // A WAV header with no samples is enough for the services here.
  const audio = wavClip().toString("base64");
  const method = "_tovan/unstable/dictation/transcribe";

  const base = `127.0.0.1:${server.address().port}/openai/?tenant=a+b`;
  const env = providerEnv(null, { OPENAI_BASE_URL: base, OPENAI_API_KEY: "sk-d", TOVAN_MODEL: "gpt-4o-audio" });
  delete env.OPENAI_HOST;
  await serve({ root, env }, async (ctx) => {
    assert.deepEqual(await ctx.request(method, { audio, mimeType: "audio/wav", provider: "openai" }), { text: "heard" });
    assert.deepEqual(await ctx.request(method, { audio, mimeType: "audio/wav", provider: "model" }), { text: "understood" });
    assert.deepEqual(urls, ["/openai/audio/transcriptions?tenant=a+b", "/openai/chat/completions?tenant=a+b"]);
  });

  const bad = providerEnv(null, { OPENAI_BASE_URL: "http://127.0.0.1:99999/v1", OPENAI_API_KEY: "sk-d" });
  delete bad.OPENAI_HOST;
  await serve({ root, env: bad }, async (ctx) => {
    for (const provider of ["openai", "model"]) {
      await rejectsWith(ctx.request(method, { audio, mimeType: "audio/wav", provider }), -32603,
        (d) => d.includes("Invalid OPENAI_BASE_URL 'http://127.0.0.1:99999/v1': invalid port number"));
    }
  });
  assert.equal(urls.length, 2);
});
