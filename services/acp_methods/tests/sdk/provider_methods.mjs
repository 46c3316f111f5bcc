// The provider methods through the program, over `tovan acp` (stdio) and `tovan serve`
// (WebSocket): one script of method, params and expected answer, run on both. The
// provider `openai` and a custom provider both talk to the loopback fake.
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";

import { onBothTransports, rejectsWith } from "../../../acp_http/tests/serve_harness.mjs";

const P = "_tovan/unstable/providers/";
const SECRET = "sk-custom-secret-1234";
const NEW_SECRET = "sk-rotated-5678";
const ID = "custom_my_fake";
const KEY = "CUSTOM_MY_FAKE_API_KEY";

const body = (fake, extra = {}) => ({
  engine: " OpenAI ",
  displayName: "My Fake!",
  apiUrl: `${fake.url}/v1 `,
  apiKey: SECRET,
  models: [" gpt-4o ", "", "  "],
  headers: { " X-Team ": " blue ", " ": "dropped" },
  requiresAuth: true,
  toolshim: false,
  ...extra,
});

// Requests refused before anything is written: [method, params, code, data].
const refusals = (fake) => [
  ["custom/create", { ...body(fake), engine: "azure" }, -32602, "Unsupported custom provider engine: azure"],
  ["custom/create", { ...body(fake), engine: " AZUR\u00c9 " }, -32602, "Unsupported custom provider engine: azur\u00e9"],
  ["custom/create", body(fake, { displayName: "   " }), -32602, "displayName cannot be empty"],
  ["custom/create", body(fake, { apiUrl: "localhost:8080" }), -32602, "apiUrl must use HTTP or HTTPS"],
  ["custom/create", body(fake, { apiUrl: "host/path" }), -32602, "apiUrl must be a valid URL"],
  ["custom/create", body(fake, { apiKey: "   " }), -32602, "apiKey cannot be empty"],
  ["custom/create", body(fake, { models: ["  "] }), -32602, "models cannot be empty"],
  // No sign-in command travels over ACP, so a provider that needs a key must bring one, and
  // the tool-shim choice has no default.
  ["custom/create", body(fake, { apiKey: undefined }), -32602, "apiKey cannot be empty"],
  ["custom/create", body(fake, { toolshim: undefined }), -32602, (d) => d.startsWith("missing field `toolshim`")],
  ["custom/create", body(fake, { headers: { "Bad Name": "x" } }), -32602, "Invalid header name: Bad Name"],
  ["custom/create", body(fake, { headers: { "X-A": "a\u0000b" } }), -32602, "Invalid header value for: X-A"],
  ["custom/create", { displayName: "x" }, -32602, (d) => d.startsWith("missing field `toolshim`")],
  ["custom/create", { displayName: "x", toolshim: false }, -32602, (d) => d.startsWith("missing field `engine`")],
  // The provider's fields are set aside as converted values: a null reads "unit value"
  // there, and "null" for the record's own key.
  ["custom/create", body(fake, { requiresAuth: null }), -32602, "invalid type: unit value, expected a boolean"],
  ["custom/create", body(fake, { models: null }), -32602, "invalid type: unit value, expected a sequence"],
  ["custom/create", body(fake, { toolshim: null }), -32602, "invalid type: null, expected a boolean"],
  // The provider's fields share the record's object: no array form.
  ["custom/create", [], -32602, "invalid type: sequence, expected struct CustomProviderCreateRequest"],
  ["custom/update", ["p", true], -32602, "invalid type: sequence, expected struct CustomProviderUpdateRequest"],
  ["custom/read", { providerId: "a/b" }, -32602, (d) => d.startsWith("Invalid provider id")],
  ["custom/delete", { providerId: "nope" }, -32602, "Unknown provider: nope"],
  ["readiness/check", { providerId: "openai" }, -32602, "Provider is not an ACP provider: openai"],
  ["readiness/check", { providerId: "nope" }, -32602, "Provider is not an ACP provider: nope"],
  ["config/read", { providerId: "nope" }, -32602, "Unknown provider: nope"],
  ["canonical-model-info", { provider: "openai" }, -32602, (d) => d.startsWith("missing field `model`")],
  // Saving and deleting name the provider after their own context and the registry's.
  ["config/save", { providerId: "nope", fields: [] }, -32602, "Unknown provider: Unknown provider: nope"],
  ["config/delete", { providerId: "nope" }, -32602, "Unknown provider: Unknown provider: nope"],
  ["config/save", { providerId: "openai", fields: [{ key: "NOT_A_KEY", value: "v" }] }, -32602,
    "Unsupported provider config field: NOT_A_KEY"],
  ["config/save", { providerId: "openai", fields: [{ key: "OPENAI_HOST", value: " \t" }] }, -32602,
    "Provider config field cannot be empty: OPENAI_HOST"],
  ["config/save", { providerId: "openai" }, -32602, (d) => d.startsWith("missing field `fields`")],
  ["secrets/delete", { id: "bogus" }, -32602, "Invalid provider secret id: 'bogus'"],
  ["secrets/delete", { id: "provider_cache:a/b" }, -32602, "Invalid provider secret id: 'provider_cache:a/b'"],
  ["secrets/delete", { id: "secret_store:openai" }, -32602, "Invalid provider secret id: 'secret_store:openai'"],
];

async function script(ctx, root, fake) {
  const call = (m, params) => ctx.request(P + m, params);
  const configDir = join(root, "config");
  const customDir = join(configDir, "custom_providers");
  const noSecretIn = (answer) => {
    const text = JSON.stringify(answer);
    assert.ok(!text.includes(SECRET) && !text.includes(NEW_SECRET), text);
  };

  for (const [m, params, code, data] of refusals(fake)) {
    await rejectsWith(call(m, params), code, data);
  }
  assert.ok(!existsSync(customDir) || readdirSync(customDir).length === 0, "a refused create wrote a file");

  // Created: id from the display name, configured by its stored key; a custom
  // definition without dynamic models has no inventory to refresh.
  const created = await call("custom/create", body(fake));
  assert.deepEqual(created, {
    providerId: ID,
    status: { providerId: ID, isConfigured: true },
    refresh: { started: [], skipped: [{ providerId: ID, reason: "does_not_support_refresh" }] },
  });
  assert.equal((await call("custom/create", body(fake))).providerId, `${ID}_1`);
  assert.deepEqual(await call("custom/delete", { providerId: `${ID}_1` }), {
    providerId: `${ID}_1`,
    refresh: { started: [], skipped: [] },
  });
  // A letter outside ASCII takes one place in the id, however many bytes it has.
  const accented = await call("custom/create", body(fake, { displayName: "Caf\u00e9 Bar" }));
  assert.equal(accented.providerId, "custom_caf__bar");
  await call("custom/delete", { providerId: "custom_caf__bar" });
  // Made from a catalogue service: a model it lists takes its context limit from there.
  const fromCatalog = await call("custom/create", body(fake, {
    displayName: "From Catalog", catalogProviderId: "nebius", models: ["MiniMaxAI/MiniMax-M2.5", "unlisted"],
  }));
  const catalogFile = JSON.parse(readFileSync(join(customDir, `${fromCatalog.providerId}.json`), "utf8"));
  assert.deepEqual(catalogFile.models.map((m) => [m.name, m.context_limit ?? null]),
    [["MiniMaxAI/MiniMax-M2.5", 196608], ["unlisted", null]]);
  await call("custom/delete", { providerId: fromCatalog.providerId });
  const file = JSON.parse(readFileSync(join(customDir, `${ID}.json`), "utf8"));
  assert.ok(!JSON.stringify(file).includes(SECRET), "the key went into the definition file");

  const read = await call("custom/read", { providerId: ID });
  noSecretIn(read);
  assert.equal(read.editable, true);
  assert.deepEqual(read.status, { providerId: ID, isConfigured: true });
  assert.equal(read.provider.engine, "openai_compatible");
  assert.equal(read.provider.displayName, "My Fake!");
  assert.equal(read.provider.apiUrl, `${fake.url}/v1`);
  assert.deepEqual(read.provider.models, ["gpt-4o"]);
  assert.deepEqual(read.provider.headers, { "X-Team": "blue" });
  assert.equal(read.provider.apiKeyEnv, KEY);
  assert.equal(read.provider.apiKeySet, true);
  assert.ok(!("catalogProviderId" in read.provider) && !("basePath" in read.provider));

  // Statuses sorted without repeats.
  assert.deepEqual(await call("config/status", { providerIds: ["openai", ID, "nope", "openai"] }), {
    statuses: [
      { providerId: ID, isConfigured: true },
      { providerId: "nope", isConfigured: false },
      { providerId: "openai", isConfigured: true },
    ],
  });

  // The listing: registered ones only, sorted, keys in their order; nothing refreshed yet.
  const listed = await call("list", { providerIds: ["openai", ID, "nope", "openai"] });
  assert.deepEqual(listed.entries.map((e) => e.providerId), [ID, "openai"]);
  const openai = listed.entries[1];
  assert.deepEqual(Object.keys(openai).slice(0, 11), ["providerId", "providerName", "description", "defaultModel",
    "configured", "available", "providerType", "acp", "visibleInSetup", "deprecated", "configKeys"]);
  assert.equal(openai.configured, true);
  assert.equal(openai.providerType, "Preferred");
  assert.deepEqual(Object.keys(openai.configKeys[0]), ["name", "required", "secret", "default", "oauthFlow", "deviceCodeFlow", "primary"]);
  assert.ok(openai.configKeys.some((k) => k.default === null));
  assert.equal(listed.entries[0].providerType, "Custom");
  assert.equal(listed.entries[0].providerName, "My Fake!");
  assert.equal(openai.stale, false);
  assert.ok(!("lastUpdatedAt" in openai) && !("lastRefreshError" in openai));
  assert.ok((await call("list", {})).entries.length > 10);

  // Azure AI Foundry decides for itself: a serverless endpoint counts only with its model.
  const foundry = async (key, value) =>
    (await call("config/save", { providerId: "azure_foundry", fields: [{ key, value }] })).status;
  assert.deepEqual(await foundry("AZURE_FOUNDRY_ENDPOINT", "https://phi.eastus.models.ai.azure.com"),
    { providerId: "azure_foundry", isConfigured: false });
  assert.deepEqual(await foundry("AZURE_FOUNDRY_MODEL", "Phi-4"), { providerId: "azure_foundry", isConfigured: true });

  // What is known of a model: the catalogue's record for a catalogued pair, nothing else.
  const info = (await call("canonical-model-info", { provider: "openai", model: "gpt-4o" })).modelInfo;
  assert.deepEqual(Object.keys(info).slice(0, 3), ["provider", "model", "contextLimit"]);
  assert.equal(info.provider, "openai");
  assert.equal(info.currency, "$");
  assert.equal(typeof info.inputTokenCost, "number");
  assert.deepEqual(await call("canonical-model-info", { provider: "openai", model: "no-such-model-x" }), {});

  // Supported models asked of the fake, live.
  const before = fake.listings.length;
  assert.deepEqual(await call("supported-models/list", { providerId: ID }), {
    providerId: ID,
    models: ["gpt-4o", "gpt-4o-mini"],
  });
  assert.ok(fake.listings.length > before, "the fake was not asked for its models");
  await rejectsWith(call("readiness/check", { providerId: ID }), -32602, `Provider is not an ACP provider: ${ID}`);

  // The inventory refresh of openai starts, reaches the fake and lands in the listing.
  const refresh = await call("inventory/refresh", { providerIds: ["openai", "nope", "openai", ID] });
  assert.deepEqual(refresh, {
    started: ["openai"],
    skipped: [
      { providerId: ID, reason: "does_not_support_refresh" },
      { providerId: "nope", reason: "unknown_provider" },
    ],
  });
  for (let i = 0; i < 200 && fake.listings.length <= before + 1; i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(fake.listings.length > before + 1, "the refresh never asked the fake for its models");

  // Saved secret: trimmed, stored as a secret, read back masked; the plain key of
  // openai goes to config.yaml.
  const saved = await call("config/save", { providerId: ID, fields: [{ key: KEY, value: ` ${NEW_SECRET} ` }] });
  assert.deepEqual(saved.status, { providerId: ID, isConfigured: true });
  const fields = await call("config/read", { providerId: ID });
  noSecretIn(fields);
  // A custom provider declares its engine's keys, its own key in place of the engine's
  // first secret one and never required (a sign-in may stand in for it).
  assert.deepEqual(fields.fields[0], { key: KEY, value: "sk-r...", isSet: true, isSecret: true, required: false });
  const engineKeys = (await call("config/read", { providerId: "openai" })).fields.map((f) => f.key);
  assert.equal(engineKeys[0], "OPENAI_API_KEY");
  assert.deepEqual(fields.fields.map((f) => f.key), [KEY, ...engineKeys.slice(1)]);
  assert.ok(readFileSync(join(configDir, "secrets.yaml"), "utf8").includes(NEW_SECRET));
  assert.ok(!existsSync(join(configDir, "config.yaml")) || !readFileSync(join(configDir, "config.yaml"), "utf8").includes(NEW_SECRET));

  // Listing names where and whether, never the value.
  const secrets = await call("secrets/list", {});
  noSecretIn(secrets);
  const mine = secrets.secrets.find((s) => s.id === `secret_store:${ID}:${KEY}`);
  assert.deepEqual(mine, {
    id: `secret_store:${ID}:${KEY}`,
    provider: ID,
    providerDisplayName: "My Fake!",
    name: KEY,
    storage: "secret_store",
    status: "unknown",
    configured: true,
    hasSecret: true,
    canDelete: true,
    canConfigure: false,
  });
  const hf = secrets.secrets.find((s) => s.id === "provider_cache:huggingface");
  assert.equal(hf.configured, false);
  assert.equal(hf.configureProvider, "huggingface");
  const names = secrets.secrets.map((s) => s.providerDisplayName);
  assert.deepEqual(names, [...names].sort());

  // Deleting the secret clears it; the key is optional, so the provider stays configured.
  // Delete then removes the file and all.
  assert.deepEqual(await call("secrets/delete", { id: `secret_store:${ID}:${KEY}` }), {});
  assert.deepEqual((await call("config/read", { providerId: ID })).fields[0].isSet, false);
  assert.equal((await call("custom/read", { providerId: ID })).provider.apiKeySet, false);
  assert.ok(!readFileSync(join(configDir, "secrets.yaml"), "utf8").includes(NEW_SECRET));
  assert.deepEqual((await call("config/status", { providerIds: [ID] })).statuses, [{ providerId: ID, isConfigured: true }]);
  assert.deepEqual(await call("custom/delete", { providerId: ID }), { providerId: ID, refresh: { started: [], skipped: [] } });
  assert.ok(!existsSync(join(customDir, `${ID}.json`)));
  await rejectsWith(call("custom/read", { providerId: ID }), -32602, `Unknown provider: ${ID}`);
}

await onBothTransports("provider methods", {}, (ctx, { root, fake }) => script(ctx, root, fake));
