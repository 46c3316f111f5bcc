// The catalogue methods of `tovan acp` on the services and models converted from the
// catalogue package: a service's row and its form carry the package's figures.
import assert from "node:assert/strict";

import { cleanupTovan, initializeParams, run, startTovan, withClient } from "./harness.mjs";

await run("provider catalogue data", async (cleanup) => {
  const tovan = startTovan();
  cleanupTovan(cleanup, tovan);
  await withClient(tovan, {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());

    const { providers } = await ctx.request("_tovan/unstable/providers/catalog/list", { format: "openai" });
    const openrouter = providers.find((p) => p.providerId === "openrouter");
    assert.deepEqual(openrouter, {
      providerId: "openrouter", name: "OpenRouter", format: "openai", apiUrl: "https://openrouter.ai/api/v1",
      modelCount: 97, docUrl: "https://openrouter.ai/models", envVar: "OPENROUTER_API_KEY",
    });
    // Services whose client package is not a generic one cannot back a custom provider.
    for (const id of ["amazon-bedrock", "google", "xai", "azure"]) {
      assert.ok(!providers.some((p) => p.providerId === id), `${id} is not offered`);
    }

    const { template } = await ctx.request("_tovan/unstable/providers/catalog/template", { providerId: "openrouter" });
    assert.equal(template.models.length, 98);
    const sonnet = template.models.find((m) => m.id === "anthropic/claude-sonnet-4");
    assert.deepEqual(sonnet, {
      id: "anthropic/claude-sonnet-4",
      name: "Claude Sonnet 4",
      contextLimit: 200000,
      capabilities: { toolCall: true, reasoning: true, attachment: true, temperature: true },
      deprecated: false,
    });

    await assert.rejects(ctx.request("_tovan/unstable/providers/catalog/template", { providerId: "google" }), (e) => {
      assert.equal(e.data, "Unknown catalog provider: google");
      return true;
    });

    await ctx.request("quit", {});
  });
});
