// Every listing of provider kinds shows each kind whole and in the same order whether or
// not one kind was looked up before it: a `tovan acp` that first asked for one provider
// lists exactly what a fresh one lists, the built-in, predefined and user-defined kinds
// with their descriptions, keys and known models.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import assert from "node:assert/strict";

import { cleanupTovan, initializeParams, run, startTovan, withClient } from "../../../acp/tests/sdk/harness.mjs";

const P = "_tovan/unstable/providers/";

function withCustomProvider(tovan) {
  const folder = join(tovan.root, "config", "custom_providers");
  mkdirSync(folder, { recursive: true });
  const definition = {
    name: "custom_acme",
    engine: "anthropic",
    display_name: "Acme",
    base_url: "http://127.0.0.1:9",
    api_key_env: "ACME_API_KEY",
    requires_auth: true,
    models: [{ name: "claude-sonnet-4-5", context_limit: 200000 }],
  };
  writeFileSync(join(folder, "custom_acme.json"), JSON.stringify(definition));
}

async function listings(ctx) {
  return {
    list: await ctx.request(P + "list", {}),
    setup: await ctx.request(P + "setup/catalog/list", {}),
    status: await ctx.request(P + "config/status", {}),
    secrets: await ctx.request(P + "secrets/list", {}),
  };
}

// `first` runs before the listings are taken.
async function listed(cleanup, first) {
  const tovan = startTovan();
  cleanupTovan(cleanup, tovan);
  withCustomProvider(tovan);
  let out;
  await withClient(tovan, {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());
    await first(ctx);
    out = await listings(ctx);
  });
  return out;
}

await run("provider listings after one provider was looked up", async (cleanup) => {
  const fresh = await listed(cleanup, async () => {});
  const afterOne = await listed(cleanup, async (ctx) => {
    for (const id of ["openai", "custom_acme", "groq"]) {
      const [entry] = (await ctx.request(P + "list", { providerIds: [id] })).entries;
      assert.equal(entry.providerId, id);
    }
  });
  assert.deepEqual(afterOne, fresh);

  const entries = fresh.list.entries;
  const byId = Object.fromEntries(entries.map((e) => [e.providerId, e]));
  for (const e of entries) {
    assert.ok(e.providerName && e.description, `${e.providerId} is listed without its description`);
  }
  assert.equal(byId.anthropic.providerName, "Anthropic");
  assert.equal(byId.anthropic.providerType, "Preferred");
  assert.ok(byId.anthropic.models.length > 0);
  assert.ok(byId.anthropic.configKeys.some((k) => k.name === "ANTHROPIC_API_KEY"));
  assert.equal(byId.groq.providerType, "Declarative");
  assert.equal(byId.groq.providerName, "Groq");
  assert.equal(byId.custom_acme.providerType, "Custom");
  assert.equal(byId.custom_acme.providerName, "Acme");
  assert.deepEqual(byId.custom_acme.configKeys.map((k) => k.name).includes("ACME_API_KEY"), true);
  assert.ok(fresh.setup.providers.length > 0);
});
