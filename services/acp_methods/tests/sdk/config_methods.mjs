// The configuration, defaults and preference methods through the program, over `tovan
// acp` (stdio) and `tovan serve` (WebSocket), one script run on both: keys written, read
// (secrets masked), read whole and removed; the saved defaults used by the next
// session; the diagnostics report per level; the preference checks.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { onBothTransports, rejectsWith } from "../../../acp_http/tests/serve_harness.mjs";

const U = "_tovan/unstable/";
const SECRET = "abcdefghij-0123456789";

const preferenceRefusals = [
  [{ key: "autoCompactThreshold", value: 0 }, "autoCompactThreshold must be greater than 0 and at most 1"],
  [{ key: "autoCompactThreshold", value: 1.01 }, "autoCompactThreshold must be greater than 0 and at most 1"],
  [{ key: "autoCompactThreshold", value: "0.5" }, "autoCompactThreshold must be a number"],
  [{ key: "tovanThinkingEffort", value: 2 }, "tovanThinkingEffort must be a string"],
  [{ key: "tovanThinkingEffort", value: "Extreme" }, "Invalid tovanThinkingEffort: unknown thinking effort: 'extreme'"],
  [{ key: "voiceAutoSubmitPhrases", value: null }, "voiceAutoSubmitPhrases must be a string"],
  [{ key: "voiceDictationProvider", value: "OpenAI" }, "voiceDictationProvider is not supported"],
  [{ key: "voiceDictationProvider", value: 1 }, "voiceDictationProvider must be a string"],
  [{ key: "voiceDictationPreferredMic", value: "" }, "voiceDictationPreferredMic must be non-empty"],
];

async function script(ctx, root, fake) {
  const call = (m, params) => ctx.request(U + m, params);
  const configYaml = () => {
    const p = join(root, "config", "config.yaml");
    return existsSync(p) ? readFileSync(p, "utf8") : "";
  };

  // Keys: plain values as JSON, secrets masked on the way out and never in config.yaml.
  assert.deepEqual(await call("config/read", { key: "never_set" }), { value: null });
  assert.deepEqual(await call("config/upsert", { key: "my_setting", value: { port: 8080, on: true } }), {});
  assert.deepEqual(await call("config/read", { key: "my_setting" }), { value: { port: 8080, on: true } });
  assert.deepEqual(await call("config/upsert", { key: "MY_TOKEN", value: SECRET, isSecret: true }), {});
  assert.deepEqual(await call("config/read", { key: "MY_TOKEN", isSecret: true }), {
    value: "abcdefgh" + "*".repeat(SECRET.length - 8),
  });
  assert.deepEqual(await call("config/upsert", { key: "SHORT", value: "abcdef", isSecret: true }), {});
  assert.deepEqual(await call("config/read", { key: "SHORT", isSecret: true }), { value: "abc***" });
  assert.ok(!configYaml().includes(SECRET));
  const all = (await call("config/read-all", {})).config;
  assert.deepEqual(all.my_setting, { port: 8080, on: true });
  assert.ok(!("MY_TOKEN" in all) && !JSON.stringify(all).includes(SECRET));
  assert.deepEqual(await call("config/remove", { key: "my_setting" }), {});
  assert.deepEqual(await call("config/remove", { key: "MY_TOKEN", isSecret: true }), {});
  assert.deepEqual(await call("config/read", { key: "my_setting" }), { value: null });
  assert.deepEqual(await call("config/read", { key: "MY_TOKEN", isSecret: true }), { value: null });
  await rejectsWith(call("config/upsert", { key: "k" }), -32602, (d) => d.startsWith("missing field `value`"));
  await rejectsWith(call("config/read", { key: "k", isSecret: "yes" }), -32602, (d) => d.startsWith("invalid type"));

  // Defaults: checked against the providers, then used by the next session.
  assert.deepEqual(await call("defaults/read", {}), { providerId: null, modelId: null });
  await rejectsWith(call("defaults/save", { providerId: "  " }), -32602, "providerId cannot be empty");
  await rejectsWith(call("defaults/save", { providerId: "nope" }), -32602, "Unknown provider: nope");
  await rejectsWith(call("defaults/save", { providerId: "anthropic" }), -32602, "Provider is not configured: anthropic");
  assert.deepEqual(await call("defaults/read", {}), { providerId: null, modelId: null });
  assert.deepEqual(await call("defaults/save", { providerId: " openai ", modelId: " gpt-4o-mini " }), {
    providerId: "openai",
    modelId: "gpt-4o-mini",
  });
  assert.deepEqual(await call("defaults/read", {}), { providerId: "openai", modelId: "gpt-4o-mini" });
  assert.deepEqual(await call("config/read", { key: "TOVAN_MODEL" }), { value: "gpt-4o-mini" });
  const { sessionId } = await ctx.request("session/new", { cwd: root, mcpServers: [] });
  await ctx.request("session/prompt", { sessionId, prompt: [{ type: "text", text: "hello" }] });
  assert.equal(fake.turns().at(-1).model, "gpt-4o-mini");

  // Diagnostics per level, the configuration file's secrets masked in the full one.
  const planted = "sk-planted-in-config-0123456789";
  assert.deepEqual(await call("config/upsert", { key: "OPENAI_API_KEY", value: planted }), {});
  const summary = (await call("diagnostics/get", { sessionId, level: "summary" })).report;
  assert.equal(summary.level, "summary");
  assert.equal(summary.schemaVersion, 1);
  assert.equal(summary.config, null);
  assert.deepEqual(Object.keys(summary.logs), ["cli", "llm"]);
  // The pair a new session uses, as the defaults recorded it.
  assert.deepEqual([summary.system.provider, summary.system.model], ["openai", "gpt-4o-mini"]);
  const full = (await call("diagnostics/get", { sessionId, level: "full" })).report;
  assert.equal(full.level, "full");
  assert.equal(typeof full.config.configYaml, "string");
  assert.match(full.config.configYaml, /OPENAI_API_KEY/);
  assert.ok(!JSON.stringify(full).includes(planted), "the report carries a stored secret");
  assert.ok(JSON.stringify(full.session).includes("hello"), "the full report lacks the session");
  assert.deepEqual(await call("config/remove", { key: "OPENAI_API_KEY" }), {});
  await rejectsWith(call("diagnostics/get", { sessionId, level: "all" }), -32602, (d) =>
    d.startsWith("unknown variant `all`, expected `summary` or `full`"),
  );
  assert.deepEqual(await call("defaults/clear", {}), { providerId: null, modelId: null });
  assert.deepEqual(await call("defaults/read", {}), { providerId: null, modelId: null });

  // Preferences: every refusal writes nothing, a good save is normalised.
  const nothing = (await call("preferences/read", {})).values;
  assert.deepEqual(nothing.map((v) => [v.key, v.value]), [
    ["autoCompactThreshold", null],
    ["tovanThinkingEffort", null],
    ["voiceAutoSubmitPhrases", null],
    ["voiceDictationProvider", null],
    ["voiceDictationPreferredMic", null],
  ]);
  for (const [bad, text] of preferenceRefusals) {
    await rejectsWith(call("preferences/save", { values: [{ key: "voiceDictationPreferredMic", value: "mic" }, bad] }), -32602, text);
  }
  // A value left out is null, which the key's own rule then refuses.
  await rejectsWith(call("preferences/save", { values: [{ key: "autoCompactThreshold" }] }), -32602, "autoCompactThreshold must be a number");
  await rejectsWith(call("preferences/save", { values: [{ key: "nope", value: 1 }] }), -32602, (d) =>
    d.startsWith("unknown variant `nope`"),
  );
  assert.deepEqual((await call("preferences/read", {})).values, nothing);
  assert.deepEqual(
    await call("preferences/save", {
      values: [
        { key: "tovanThinkingEffort", value: "MED" },
        { key: "autoCompactThreshold", value: 1 },
        { key: "voiceDictationPreferredMic", value: " " },
        { key: "voiceDictationProvider", value: "__disabled__" },
        { key: "tovanThinkingEffort", value: "xhigh" },
      ],
    }),
    {},
  );
  assert.deepEqual(
    await call("preferences/read", { keys: ["tovanThinkingEffort", "autoCompactThreshold", "voiceDictationPreferredMic", "tovanThinkingEffort"] }),
    {
      values: [
        { key: "tovanThinkingEffort", value: "max" },
        { key: "autoCompactThreshold", value: 1 },
        { key: "voiceDictationPreferredMic", value: " " },
        { key: "tovanThinkingEffort", value: "max" },
      ],
    },
  );
  assert.match(configYaml(), /TOVAN_THINKING_EFFORT: max/);
}

// No provider from the environment: the defaults come from the configuration.
await onBothTransports(
  "configuration methods",
  { unset: ["TOVAN_PROVIDER", "TOVAN_MODEL", "ANTHROPIC_API_KEY"] },
  (ctx, { root, fake }) => script(ctx, root, fake),
);
