// The catalogue methods of `tovan acp`: the hosted services of one request engine, or of
// all, in display-name order, and the custom-provider form of one service with its
// catalogued models; and the currency a model's prices are shown in.
import assert from "node:assert/strict";

import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { cleanupTovan, initializeParams, run, startTovan, tempFolder, withClient } from "../../../acp/tests/sdk/harness.mjs";

await run("provider catalogue methods", async (cleanup) => {
  const tovan = startTovan();
  cleanupTovan(cleanup, tovan);
  await withClient(tovan, {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());

    const anthropic = await ctx.request("_tovan/unstable/providers/catalog/list", { format: "anthropic" });
    const names = anthropic.providers.map((p) => p.name);
    // MiniMax itself is registered, so it is not offered.
    assert.equal(names.length, 7);
    assert.ok(!anthropic.providers.some((p) => p.providerId === "minimax"));
    assert.equal(names[0], "FreeModel");
    assert.deepEqual(names.slice(-2), ["Subconscious", "Thinking Machines"]);
    const thinking = anthropic.providers.at(-1);
    assert.deepEqual(Object.keys(thinking), ["providerId", "name", "format", "apiUrl", "modelCount", "docUrl", "envVar"]);
    assert.equal(thinking.providerId, "thinkingmachines");
    assert.equal(thinking.envVar, "TINKER_API_KEY");

    // Any letter case and the "_compatible" spelling name the same engine; nothing is trimmed.
    const spelled = await ctx.request("_tovan/unstable/providers/catalog/list", { format: "Anthropic_COMPATIBLE" });
    assert.deepEqual(spelled, anthropic);
    for (const format of [" anthropic", "gemini"]) {
      await assert.rejects(ctx.request("_tovan/unstable/providers/catalog/list", { format }), (e) => {
        assert.equal(e.code, -32602);
        assert.equal(e.data, `unknown provider format: ${format}`);
        return true;
      });
    }

    const ollama = await ctx.request("_tovan/unstable/providers/catalog/list", { format: "ollama" });
    assert.deepEqual(ollama, { providers: [] });

    const { template } = await ctx.request("_tovan/unstable/providers/catalog/template", { providerId: "302ai" });
    assert.deepEqual(Object.keys(template), [
      "providerId", "name", "format", "apiUrl", "models", "supportsStreaming", "envVar", "docUrl",
    ]);
    assert.equal(template.format, "openai");
    assert.equal(template.envVar, "302AI_API_KEY");
    assert.equal(template.supportsStreaming, true);
    assert.deepEqual(template.models.find((m) => m.id === "MiniMax-M1"), {
      id: "MiniMax-M1",
      name: "MiniMax-M1",
      contextLimit: 1000000,
      capabilities: { toolCall: true, reasoning: true, attachment: false, temperature: true },
      deprecated: false,
    });
    // Every model the catalogue files under the service, each once.
    assert.equal(new Set(template.models.map((m) => m.id)).size, template.models.length);
    assert.ok(template.models.length >= 90, `${template.models.length} models`);

    await assert.rejects(ctx.request("_tovan/unstable/providers/catalog/template", { providerId: "nowhere" }), (e) => {
      assert.equal(e.code, -32602);
      assert.equal(e.data, "Unknown catalog provider: nowhere");
      return true;
    });
    // Without a format: every format's services in one list, by name then identifier,
    // never a service that is already registered.
    const all = (await ctx.request("_tovan/unstable/providers/catalog/list", {})).providers;
    const openai = (await ctx.request("_tovan/unstable/providers/catalog/list", { format: "openai" })).providers;
    assert.equal(all.length, openai.length + anthropic.providers.length + ollama.providers.length);
    assert.deepEqual(new Set(all.map((p) => p.format)), new Set(["openai", "anthropic"]));
    // As an array the format may be left out, given as null, or given.
    const list = (params) => ctx.request("_tovan/unstable/providers/catalog/list", params);
    assert.deepEqual((await list([])).providers, all);
    assert.deepEqual((await list([null])).providers, all);
    assert.deepEqual(await list(["anthropic"]), anthropic);
    await assert.rejects(list(["anthropic", null]), (e) => {
      assert.equal(e.code, -32602);
      assert.equal(e.data, "invalid length 2, expected fewer elements in array");
      return true;
    });
    for (let i = 1; i < all.length; i++) {
      const [a, b] = [all[i - 1], all[i]];
      const ordered = a.name !== b.name ? Buffer.from(a.name) < Buffer.from(b.name) : Buffer.from(a.providerId) <= Buffer.from(b.providerId);
      assert.ok(ordered, `${a.providerId} before ${b.providerId}`);
    }
    const registered = new Set((await ctx.request("_tovan/unstable/providers/list", {})).entries.map((e) => e.providerId));
    for (const id of ["lmstudio", "nvidia", "ovhcloud", "zai"]) assert.ok(registered.has(id), `${id} is registered`);
    const offered = all.filter((p) => registered.has(p.providerId)).map((p) => p.providerId);
    assert.deepEqual(offered, []);
    assert.ok(all.some((p) => p.providerId === "302ai"));
    const setup = await ctx.request("_tovan/unstable/providers/setup/catalog/list", {});
    const [own, ...kinds] = setup.providers;
    assert.deepEqual(own, {
      providerId: "tovan", name: "Tovan", description: "Sarvo's open-source coding agent", category: "agent",
      acp: false, setupMethod: "none", fields: [], group: "default", showOnlyWhenInstalled: false,
      aliases: ["tovan"], supportsInstall: false, supportsAuth: false, supportsAuthStatus: false,
    });
    // Every entry writes its keys in one order, the optional ones where they stand.
    const keyOrder = ["providerId", "name", "category", "acp", "description", "setupMethod", "nativeConnectQuery", "fields",
      "binaryName", "docUrl", "group", "showOnlyWhenInstalled", "aliases", "supportsInstall", "supportsAuth", "supportsAuthStatus"];
    for (const e of setup.providers) assert.deepEqual(Object.keys(e), keyOrder.filter((k) => k in e), e.providerId);
    // Group, then category, then display name, in byte order.
    const rank = (e) => [e.group === "default" ? 0 : 1, e.category === "agent" ? 0 : 1];
    for (let i = 1; i < kinds.length; i++) {
      const [a, b] = [kinds[i - 1], kinds[i]];
      const [ra, rb] = [rank(a), rank(b)];
      const ordered = ra[0] !== rb[0] ? ra[0] < rb[0]
        : ra[1] !== rb[1] ? ra[1] < rb[1]
        : a.name !== b.name ? Buffer.from(a.name) < Buffer.from(b.name) : a.providerId <= b.providerId;
      assert.ok(ordered, `${a.providerId} before ${b.providerId}`);
    }
    const anthropicSetup = kinds.find((e) => e.providerId === "anthropic");
    assert.ok(anthropicSetup, "anthropic offers a guided set-up");
    assert.equal(anthropicSetup.setupMethod, "single_api_key");
    assert.deepEqual(anthropicSetup.fields, [
      { key: "ANTHROPIC_API_KEY", label: "API Key", secret: true, required: true, placeholder: "Paste your API key" },
    ]);
    assert.equal(anthropicSetup.docUrl, "https://console.anthropic.com/settings/keys");

    await ctx.request("quit", {});
  });
});

await run("a model's currency as its definition names it", async (cleanup) => {
  const root = tempFolder();
  // Each model of a custom definition names its currency its own way.
  const currencies = [
    ["written-eur", " eur ", "€"],
    ["written-usd", "usd", "$"],
    ["written-gbp", "GBP", "£"],
    ["written-jpy", "Jpy", "¥"],
    ["written-chf", " Chf\t", "Chf"],
    ["written-euro", "euro", "euro"],
    ["written-blank", "   ", "$"],
    ["written-none", undefined, "$"],
  ];
  const models = currencies.map(([name, currency]) => ({ name, input_token_cost: 0.000001, output_token_cost: 0.000002, currency }));
  mkdirSync(join(root, "config", "custom_providers"), { recursive: true });
  writeFileSync(join(root, "config", "custom_providers", "custom_priced.json"), JSON.stringify({
    name: "custom_priced", engine: "openai", display_name: "Priced", base_url: "http://127.0.0.1:9/v1",
    api_key_env: "PRICED_KEY", models,
  }));
  const tovan = startTovan({ root });
  cleanupTovan(cleanup, tovan);
  await withClient(tovan, {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());
    for (const [model, , shown] of currencies) {
      const { modelInfo } = await ctx.request("_tovan/unstable/providers/canonical-model-info", { provider: "custom_priced", model });
      assert.equal(modelInfo?.currency, shown, model);
      assert.equal(modelInfo.inputTokenCost, 1, model);
    }
  });
});
