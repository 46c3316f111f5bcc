// Dictation through `tovan acp`: a WAV clip goes to a loopback speech service as a
// multipart upload and to the active chat provider as an audio content part; the
// configuration report; every refusal of a request; the local-model methods.
import assert from "node:assert/strict";
import { createServer } from "node:http";

import { providerEnv, rejectsWith, run, serve, tempFolder, wavClip } from "../../../acp/tests/sdk/harness.mjs";
import { rmSync } from "node:fs";

const PROMPT =
  "Transcribe the following audio exactly as spoken. Output only the transcription text, with no commentary, labels, formatting, or explanation.";

// The parts of a multipart/form-data body: name, file name, type and bytes, in order.
function multipart(body, contentType) {
  const boundary = /boundary=([^;]+)/.exec(contentType)?.[1];
  assert.ok(boundary, `no boundary in ${contentType}`);
  const parts = [];
  const delimiter = Buffer.from(`--${boundary}`);
  let at = body.indexOf(delimiter);
  for (;;) {
    const start = at + delimiter.length;
    if (body.subarray(start, start + 2).toString() === "--") break;
    const next = body.indexOf(delimiter, start);
    assert.ok(next > 0, "unterminated multipart body");
    const part = body.subarray(start + 2, next - 2);
    const split = part.indexOf("\r\n\r\n");
    const head = part.subarray(0, split).toString();
    parts.push({
      name: /name="([^"]*)"/.exec(head)?.[1],
      filename: /filename="([^"]*)"/.exec(head)?.[1],
      type: /Content-Type: (.*)/i.exec(head)?.[1],
      data: part.subarray(split + 4),
    });
    at = next;
  }
  return parts;
}

// The speech service and chat endpoint in one: every request recorded with its raw body.
async function fakeSpeech() {
  const requests = [];
  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (d) => chunks.push(d));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      requests.push({ url: req.url, headers: req.headers, body });
      res.writeHead(200, { "content-type": "application/json" });
      if (req.url === "/v1/audio/transcriptions") res.end(JSON.stringify({ text: "hello from whisper" }));
      else res.end(JSON.stringify({ choices: [{ message: { role: "assistant", content: "hello from the model" } }] }));
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${server.address().port}`, requests, close: () => new Promise((r) => server.close(r)) };
}

const METHOD = "_tovan/unstable/dictation/";
// 0.1 s of the tone.
const clip = wavClip(800);
const audio = clip.toString("base64");

await run("dictation transcribes through the hosted service and the chat model", async (cleanup) => {
  const fake = await fakeSpeech();
  cleanup.push(fake.close);
  const root = tempFolder();
  cleanup.push(() => rmSync(root, { recursive: true, force: true }));
  const env = providerEnv(null, { OPENAI_HOST: fake.url, OPENAI_API_KEY: "sk-dictation", TOVAN_MODEL: "gpt-4o-audio" });
  await serve({ root, env }, async (ctx) => {
    const hosted = await ctx.request(`${METHOD}transcribe`, { audio, mimeType: "audio/wav", provider: "openai" });
    assert.deepEqual(hosted, { text: "hello from whisper" });
    const upload = fake.requests.at(-1);
    assert.equal(upload.url, "/v1/audio/transcriptions");
    assert.equal(upload.headers.authorization, "Bearer sk-dictation");
    assert.match(upload.headers["content-type"], /^multipart\/form-data; boundary=/);
    const parts = multipart(upload.body, upload.headers["content-type"]);
    assert.deepEqual(
      parts.map((p) => [p.name, p.filename, p.type]),
      [
        ["file", "audio.wav", "audio/wav"],
        ["model", undefined, undefined],
      ],
    );
    assert.ok(parts[0].data.equals(clip), "the uploaded file is the clip byte for byte");
    assert.equal(parts[1].data.toString(), "whisper-1");

    const native = await ctx.request(`${METHOD}transcribe`, { audio, mimeType: "audio/x-wav", provider: "model" });
    assert.deepEqual(native, { text: "hello from the model" });
    const chat = fake.requests.at(-1);
    assert.equal(chat.url, "/v1/chat/completions");
    assert.equal(chat.headers.authorization, "Bearer sk-dictation");
    const expected = {
      model: "gpt-4o-audio",
      messages: [
        {
          role: "user",
          content: [
            { type: "text", text: PROMPT },
            { type: "input_audio", input_audio: { data: audio, format: "wav" } },
          ],
        },
      ],
    };
    // Compared as text, so the order of the keys counts too.
    assert.equal(chat.body.toString(), JSON.stringify(expected));

    const config = await ctx.request(`${METHOD}config`, {});
    assert.deepEqual(config, {
      providers: {
        openai: {
          configured: true,
          host: fake.url,
          description: "Uses OpenAI Whisper API for high-quality transcription.",
          usesProviderConfig: true,
          settingsPath: "Settings > Models",
          modelConfigKey: "OPENAI_TRANSCRIPTION_MODEL",
          defaultModel: "whisper-1",
          selectedModel: "whisper-1",
          availableModels: [
            { id: "whisper-1", label: "Whisper-1", description: "OpenAI's hosted Whisper transcription model." },
          ],
        },
        groq: {
          configured: false,
          description: "Uses Groq's ultra-fast Whisper implementation with LPU acceleration.",
          usesProviderConfig: false,
          configKey: "GROQ_API_KEY",
          modelConfigKey: "GROQ_TRANSCRIPTION_MODEL",
          defaultModel: "whisper-large-v3-turbo",
          selectedModel: "whisper-large-v3-turbo",
          availableModels: [
            {
              id: "whisper-large-v3-turbo",
              label: "Whisper Large V3 Turbo",
              description: "Groq's fast hosted Whisper transcription model.",
            },
          ],
        },
        elevenlabs: {
          configured: false,
          description: "Uses ElevenLabs speech-to-text API for advanced voice processing.",
          usesProviderConfig: false,
          configKey: "ELEVENLABS_API_KEY",
          modelConfigKey: "ELEVENLABS_TRANSCRIPTION_MODEL",
          defaultModel: "scribe_v1",
          selectedModel: "scribe_v1",
          availableModels: [
            { id: "scribe_v1", label: "Scribe v1", description: "ElevenLabs' hosted speech-to-text model." },
          ],
        },
        model: {
          configured: true,
          description:
            "Uses your active chat model for transcription. Supports models with native audio input (e.g. Gemini, GPT-4o-audio, Gemma4). No separate API key needed.",
          usesProviderConfig: true,
          settingsPath: "Settings > Models",
          defaultModel: "gpt-4o-audio",
          selectedModel: "gpt-4o-audio",
          availableModels: [],
        },
      },
    });

    const uploads = fake.requests.length;
    const invalid = (params, data) => rejectsWith(ctx.request(`${METHOD}transcribe`, params), -32602, data);
    const good = { audio, mimeType: "audio/wav", provider: "openai" };
    const refusals = [
      [{ ...good, provider: "local", audio: "not base64!" }, "Local inference is not available in this build"],
      [{ ...good, provider: "OpenAI" }, "Unknown provider: OpenAI"],
      [{ ...good, provider: "openai " }, "Unknown provider: openai "],
      [{ ...good, provider: "" }, "Unknown provider: "],
      [{ ...good, audio: "UklGRg" }, "Invalid base64 audio data"],
      [{ ...good, audio: `${audio.slice(0, 40)}\n${audio.slice(40)}` }, "Invalid base64 audio data"],
      [{ ...good, mimeType: "audio/webm; codecs=opus" }, "Unsupported format: audio/webm; codecs=opus"],
      [{ ...good, mimeType: "AUDIO/WAV" }, "Unsupported format: AUDIO/WAV"],
      [{ audio, provider: "openai" }, "missing field `mimeType`"],
    ];
    for (const [params, data] of refusals) await invalid(params, data);
    // One byte over 50 MiB; the size is checked before the media type.
    const oversized = Buffer.alloc(52_428_801, 1).toString("base64");
    await invalid({ audio: oversized, mimeType: "audio/flac", provider: "openai" }, "Audio too large (max 50MB)");
    assert.equal(fake.requests.length, uploads, "no refused request reached the service");

    // A service that is not set up fails the transcription itself.
    const e = await rejectsWith(ctx.request(`${METHOD}transcribe`, { ...good, provider: "groq" }), -32603, "GROQ_API_KEY not configured");
    assert.equal(e.message, "Internal error");

    assert.deepEqual(await ctx.request(`${METHOD}models/list`, {}), { models: [] });
    assert.deepEqual(await ctx.request(`${METHOD}models/download/progress`, { modelId: "never" }), { progress: null });
    for (const m of ["models/download", "models/cancel", "models/delete"]) {
      const err = await rejectsWith(ctx.request(`${METHOD}${m}`, { modelId: "tiny" }), -32602, "Local inference not enabled");
      assert.equal(err.message, "Invalid params", m);
      await rejectsWith(ctx.request(`${METHOD}${m}`, {}), -32602, "missing field `modelId`");
    }
  });
});

await run("dictation config with nothing set up", async (cleanup) => {
  const root = tempFolder();
  cleanup.push(() => rmSync(root, { recursive: true, force: true }));
  const env = providerEnv(null);
  for (const k of ["TOVAN_PROVIDER", "TOVAN_MODEL", "OPENAI_API_KEY", "OPENAI_HOST", "GROQ_API_KEY", "ELEVENLABS_API_KEY"]) {
    delete env[k];
  }
  env.OPENAI_TRANSCRIPTION_MODEL = "7";
  await serve({ root, env }, async (ctx) => {
    const { providers } = await ctx.request(`${METHOD}config`, {});
    assert.deepEqual(Object.keys(providers).sort(), ["elevenlabs", "groq", "model", "openai"]);
    assert.equal(providers.openai.configured, false);
    assert.equal(providers.openai.selectedModel, "whisper-1");
    assert.ok(!("host" in providers.openai));
    assert.equal(providers.model.configured, false);
    assert.ok(!("defaultModel" in providers.model) && !("selectedModel" in providers.model));
    assert.deepEqual(providers.model.availableModels, []);
    const e = await rejectsWith(
      ctx.request(`${METHOD}transcribe`, { audio, mimeType: "audio/wav", provider: "model" }),
      -32603,
      "No active provider configured",
    );
    assert.equal(e.message, "Internal error");
  });
});
