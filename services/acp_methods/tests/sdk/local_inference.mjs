// The local-inference methods of `tovan acp`: local inference is not available, so every
// method answers "Local inference not enabled" once its parameters decode, and the
// decoder's text when they do not.
import assert from "node:assert/strict";

import { cleanupTovan, initializeParams, run, startTovan, withClient } from "../../../acp/tests/sdk/harness.mjs";

const settings = {
  repeatPenalty: 1.1,
  repeatLastN: 64,
  frequencyPenalty: 0,
  presencePenalty: 0,
  useMlock: false,
  enableThinking: false,
  visionCapable: false,
  imageTokenEstimate: 256,
  mmprojSizeBytes: 0,
};

// method, parameters that decode, parameters that do not and the decoder's text (the
// records without fields take any object, so they have none).
const table = [
  ["models/list", { any: 1 }],
  ["chat-templates/builtin/list", {}],
  ["models/download", { spec: "org/model:Q4" }, { variantId: "v" }, "missing field `spec`"],
  ["models/download/progress", { modelId: "m" }, { model_id: "m" }, "missing field `modelId`"],
  ["models/download/cancel", { modelId: "m" }, { modelId: 7 }, "invalid type: integer `7`, expected a string"],
  ["models/delete", { modelId: "m" }, {}, "missing field `modelId`"],
  ["models/evict", { modelId: "m" }, {}, "missing field `modelId`"],
  ["models/settings/read", { modelId: "m" }, {}, "missing field `modelId`"],
  ["models/settings/update", { modelId: "m", settings }, { modelId: "m", settings: {} }, "missing field `repeatPenalty`"],
  ["models/settings/update", { modelId: "m", settings: { ...settings, toolCalling: { force_emulated: null } } },
    { modelId: "m", settings: { ...settings, toolCalling: null } }, "invalid type: null, expected string or map"],
  ...[
    [{}, "invalid value: map, expected map with a single key"],
    [{ auto: null, force_native: null }, "invalid value: map, expected map with a single key"],
    [{ text: 5 }, "unknown variant `text`, expected one of `auto`, `force_native`, `force_emulated`"],
    [{ auto: true }, "invalid type: boolean `true`, expected unit"],
    [{ auto: {} }, "invalid type: map, expected unit"],
    ["FORCE_NATIVE", "unknown variant `FORCE_NATIVE`, expected one of `auto`, `force_native`, `force_emulated`"],
    [["auto"], "invalid type: sequence, expected string or map"],
  ].map(([mode, text]) => ["models/settings/update", { modelId: "m", settings: { ...settings, toolCalling: "force_native" } },
    { modelId: "m", settings: { ...settings, toolCalling: mode } }, text]),
  ["huggingface/repo/variants", { repoId: "org/model" }, { repo: "x" }, "missing field `repoId`"],
  ["huggingface/search", { query: "llama" }, { limit: 5 }, "missing field `query`"],
  // Counts and sizes are named usize in their errors.
  ["huggingface/search", { query: "llama", limit: null }, { query: "llama", limit: -1 }, "invalid value: integer `-1`, expected usize"],
  ["models/settings/update", { modelId: "m", settings }, { modelId: "m", settings: { ...settings, maxOutputTokens: 2.5 } },
    "invalid type: floating point `2.5`, expected usize"],
  ["models/settings/update", { modelId: "m", settings }, { modelId: "m", settings: { ...settings, imageTokenEstimate: -3 } },
    "invalid value: integer `-3`, expected usize"],
];

await run("local-inference methods", async (cleanup) => {
  const tovan = startTovan();
  cleanupTovan(cleanup, tovan);
  await withClient(tovan, {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());
    for (const [suffix, good, bad, text] of table) {
      const method = `_tovan/unstable/local-inference/${suffix}`;
      await assert.rejects(ctx.request(method, good), (e) => {
        assert.equal(e.code, -32602, method);
        assert.equal(e.message, "Invalid params", method);
        assert.equal(e.data, "Local inference not enabled", method);
        return true;
      });
      if (!bad) continue;
      await assert.rejects(ctx.request(method, bad), (e) => {
        assert.equal(e.code, -32602, method);
        assert.equal(e.data, text, method);
        return true;
      });
    }
    // The settings' sampling rule and chat template are read in full before the refusal.
    const update = `_tovan/unstable/local-inference/models/settings/update`;
    for (const [extra, text] of [
      [{ sampling: { type: "greedy" } }, "unknown variant `greedy`, expected one of `Greedy`, `Temperature`, `MirostatV2`"],
      [{ sampling: { type: "Temperature", temperature: 0.7, topK: 40, topP: 0.9 } }, "missing field `minP`"],
      [{ sampling: ["MirostatV2", 5.0] },
        "invalid length 1, expected struct variant LocalInferenceSamplingConfig::MirostatV2 with 3 elements"],
      [{ sampling: { type: "Temperature", temperature: 1, topK: 1, topP: 1, minP: 0, seed: -1 } },
        "invalid value: integer `-1`, expected u32"],
      [{ chatTemplate: { type: "builtin" } }, "missing field `name`"],
      [{ chatTemplate: { type: "Embedded" } }, "unknown variant `Embedded`, expected one of `embedded`, `builtin`, `custom_inline`"],
    ]) {
      await assert.rejects(ctx.request(update, { modelId: "m", settings: { ...settings, ...extra } }), (e) => {
        assert.equal(e.code, -32602, JSON.stringify(extra));
        assert.equal(e.data, text, JSON.stringify(extra));
        return true;
      });
    }
    for (const extra of [
      { sampling: ["Temperature", 0.7, 40, 0.9, 0.05] },
      { sampling: { topK: 20, type: "Temperature", temperature: 0.5, topP: 0.9, minP: 0.1, seed: 4294967295 } },
      { sampling: { type: "Greedy", temperature: 1 }, chatTemplate: { type: "custom_inline", template: "{{m}}", name: "x" } },
    ]) {
      await assert.rejects(ctx.request(update, { modelId: "m", settings: { ...settings, ...extra } }), (e) => {
        assert.equal(e.data, "Local inference not enabled", JSON.stringify(extra));
        return true;
      });
    }
    await ctx.request("quit", {});
  });
});
