// Changing and removing a user's own provider definitions through the program, over both
// transports: definitions planted under a fresh root, their files read back after each
// change.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { onBothTransports, rejectsWith } from "../../../acp_http/tests/serve_harness.mjs";

const P = "_tovan/unstable/providers/custom/";
const priced = { name: "gpt-4o", context_limit: 1000, input_token_cost: 1e-6, output_token_cost: 2e-6, currency: "USD" };
const definition = (name, extra = {}) => ({
  name,
  engine: "openai_compatible",
  display_name: name,
  api_key_env: `${name.toUpperCase()}_API_KEY`,
  base_url: "http://127.0.0.1:9/v1",
  models: [priced],
  requires_auth: true,
  ...extra,
});
const planted = {
  custom_keyed: definition("custom_keyed"),
  custom_envkey: definition("custom_envkey"),
  custom_signed: definition("custom_signed", { api_key_env: "", auth: { command: "/bin/echo", args: ["token"] } }),
};

function prepare(root) {
  const folder = join(root, "config", "custom_providers");
  mkdirSync(folder, { recursive: true });
  for (const [id, d] of Object.entries(planted)) writeFileSync(join(folder, `${id}.json`), JSON.stringify(d));
  // The environment names the active provider, whatever the file says.
  writeFileSync(join(root, "config", "config.yaml"), "active_provider: openai\n");
  return folder;
}

const body = (providerId, extra = {}) => ({
  providerId,
  engine: "openai",
  displayName: "Renamed",
  apiUrl: "http://127.0.0.1:9/v1",
  models: ["gpt-4o"],
  headers: {},
  requiresAuth: true,
  toolshim: false,
  ...extra,
});

async function script(ctx, folder) {
  const call = (m, params) => ctx.request(P + m, params);
  const file = (id) => JSON.parse(readFileSync(join(folder, `${id}.json`), "utf8"));
  const untouched = JSON.stringify(file("custom_keyed"));

  // Refused before anything is written: [method, params, code, data].
  const refusals = [
    ["update", body("custom_deepseek"), -32602, "Provider is not editable: custom_deepseek"],
    ["delete", { providerId: "custom_deepseek" }, -32602, "Provider is not editable: custom_deepseek"],
    ["update", body("nope"), -32602, "Unknown provider: nope"],
    ["update", body(""), -32602, "Invalid provider id: <empty>"],
    ["update", body("custom_keyed"), -32602, "apiKey is required when auth is enabled and no secret is stored"],
    ["update", body("custom_keyed", { apiKey: "   " }), -32602,
      "apiKey is required when auth is enabled and no secret is stored"],
    ["update", body("custom_keyed", { models: [] }), -32602, "models cannot be empty"],
    // A sign-in command and a key cannot both stand: the key is not dropped in silence.
    ["update", body("custom_signed", { apiKey: "sk-new" }), -32603,
      "Failed to update custom provider: cannot set both apiKey and auth.command"],
    ["delete", { providerId: "custom_keyed" }, -32602, "Cannot delete active provider: custom_keyed"],
  ];
  for (const [m, params, code, data] of refusals) await rejectsWith(call(m, params), code, data);
  assert.equal(JSON.stringify(file("custom_keyed")), untouched, "a refused update rewrote the file");
  assert.ok(file("custom_signed").auth, "a refused update dropped the sign-in command");

  // The key given only in the environment counts as stored.
  const viaEnv = await call("update", body("custom_envkey"));
  assert.deepEqual(viaEnv, {
    providerId: "custom_envkey",
    status: { providerId: "custom_envkey", isConfigured: true },
    refresh: { started: [], skipped: [{ providerId: "custom_envkey", reason: "does_not_support_refresh" }] },
  });
  assert.equal(file("custom_envkey").display_name, "Renamed");

  // A kept model keeps its prices; a new one the catalogue lists takes its context limit;
  // any other is its name alone; a name asked twice stands twice.
  await call("update", body("custom_keyed", {
    apiKey: " sk-kept ",
    catalogProviderId: "nebius",
    models: ["gpt-4o", "MiniMaxAI/MiniMax-M2.5", "plain", "gpt-4o"],
  }));
  const models = file("custom_keyed").models;
  assert.deepEqual(models.map((m) => [m.name, m.context_limit ?? null, m.input_token_cost ?? null, m.currency ?? null]), [
    ["gpt-4o", 1000, 1e-6, "USD"],
    ["MiniMaxAI/MiniMax-M2.5", 196608, null, null],
    ["plain", null, null, null],
    ["gpt-4o", 1000, 1e-6, "USD"],
  ]);
  assert.ok(readFileSync(join(folder, "..", "secrets.yaml"), "utf8").includes("sk-kept"));
  // With the key stored, a later update may leave it out.
  await call("update", body("custom_keyed"));

  // Signed in by a command: kept while authentication stays on, gone when it goes off.
  await call("update", body("custom_signed"));
  assert.deepEqual(file("custom_signed").auth?.command, "/bin/echo");
  await call("update", body("custom_signed", { requiresAuth: false }));
  assert.equal(file("custom_signed").auth ?? null, null);
  assert.equal(file("custom_signed").requires_auth, false);

  assert.deepEqual(await call("delete", { providerId: "custom_signed" }), {
    providerId: "custom_signed",
    refresh: { started: [], skipped: [] },
  });
  await rejectsWith(call("read", { providerId: "custom_signed" }), -32602, "Unknown provider: custom_signed");
}

await onBothTransports(
  "custom provider update and delete",
  { fake: null, prepare, env: { TOVAN_PROVIDER: "custom_keyed", CUSTOM_ENVKEY_API_KEY: "sk-env" } },
  (ctx, { planted: folder }) => script(ctx, folder),
);
