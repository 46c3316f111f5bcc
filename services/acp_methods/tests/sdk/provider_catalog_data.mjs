// The catalogue methods of `tovan acp` on the services and models converted from the carried
// catalogue: a service's row and its form carry the catalogue's figures.
import assert from "node:assert/strict";

import { cleanupTovan, initializeParams, run, startTovan, withClient } from "../../../acp/tests/sdk/harness.mjs";

await run("provider catalogue data", async (cleanup) => {
  const tovan = startTovan();
  cleanupTovan(cleanup, tovan);
  await withClient(tovan, {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());

    const { providers } = await ctx.request("_tovan/unstable/providers/catalog/list", { format: "openai" });
    // A service the older catalogue package did not have.
    const nebius = providers.find((p) => p.providerId === "nebius");
    assert.deepEqual(nebius, {
      providerId: "nebius", name: "Nebius Token Factory", format: "openai",
      apiUrl: "https://api.tokenfactory.nebius.com/v1", modelCount: 30, docUrl: "https://docs.tokenfactory.nebius.com/",
      envVar: "NEBIUS_API_KEY",
    });
    // Every service of the generic client packages with a base URL: the catalogue's, with the
    // hand-written ones laid over them, less those already registered.
    assert.ok(providers.length >= 100, `${providers.length} services offered`);
    for (const id of ["poe", "cortecs", "nebius"]) {
      assert.ok(providers.some((p) => p.providerId === id), `${id} is offered`);
    }
    const anthropic = await ctx.request("_tovan/unstable/providers/catalog/list", { format: "anthropic" });
    assert.equal(anthropic.providers.length, 7);
    // Services whose client package is not a generic one cannot back a custom provider.
    for (const id of ["amazon-bedrock", "google", "xai", "azure", "openrouter"]) {
      assert.ok(!providers.some((p) => p.providerId === id), `${id} is not offered`);
    }

    const { template } = await ctx.request("_tovan/unstable/providers/catalog/template", { providerId: "nebius" });
    assert.equal(template.models.length, 30);
    const minimax = template.models.find((m) => m.id === "MiniMaxAI/MiniMax-M2.5");
    assert.deepEqual(minimax, {
      id: "MiniMaxAI/MiniMax-M2.5",
      name: "MiniMax-M2.5",
      contextLimit: 196608,
      capabilities: { toolCall: true, reasoning: true, attachment: false, temperature: true },
      deprecated: false,
    });

    await assert.rejects(ctx.request("_tovan/unstable/providers/catalog/template", { providerId: "google" }), (e) => {
      assert.equal(e.data, "Unknown catalog provider: google");
      return true;
    });

    await ctx.request("quit", {});
  });
});
