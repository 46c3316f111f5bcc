// The credentials overview through the program: sign-in caches planted under a fresh
// configuration folder, listed with where they live and whether they still hold.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

import { onBothTransports } from "../../../acp_http/tests/serve_harness.mjs";

const past = "2001-02-03T04:05:06Z";
const future = "2200-01-02T03:04:05.5Z";

function prepare(root) {
  const plant = (relative, value) => {
    const path = join(root, "config", relative);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, JSON.stringify(value));
  };
  plant("gemini_oauth/tokens.json", { access_token: "a", expires_at: past });
  // A folder of caches: the earliest expiry among its files is the one that counts.
  plant("githubcopilot/one.json", { token: "a", expires_at: past });
  plant("githubcopilot/deep/two.json", { token: "b", expires_at: future });
  // A cache that renews itself has no expiry to show.
  plant("xai_oauth/tokens.json", { access_token: "a", refresh_token: "r", expires_at: past });
  plant("huggingface/oauth/tokens.json", { access_token: "hf", expires_at: future, refresh_token: null });
}

async function script(ctx) {
  const { secrets } = await ctx.request("_tovan/unstable/providers/secrets/list", {});
  const byId = Object.fromEntries(secrets.map((s) => [s.id, s]));
  const shown = (id) => [byId[id]?.status, byId[id]?.expiresAt ?? null, byId[id]?.configured];
  assert.deepEqual(shown("provider_cache:gemini_oauth"), ["expired", "2001-02-03T04:05:06+00:00", true]);
  assert.deepEqual(shown("provider_cache:github_copilot"), ["expired", "2001-02-03T04:05:06+00:00", true]);
  assert.deepEqual(shown("provider_cache:xai_oauth"), ["unknown", null, true]);
  assert.deepEqual(shown("provider_cache:huggingface"), ["valid", "2200-01-02T03:04:05.500+00:00", true]);
  assert.equal(byId["provider_cache:huggingface"].configureProvider, "huggingface");
  // Nothing planted, nothing listed.
  assert.equal(byId["provider_cache:chatgpt_codex"], undefined);
  assert.equal(byId["provider_cache:databricks_v2"], undefined);
  const names = secrets.map((s) => s.providerDisplayName);
  assert.deepEqual(names, [...names].sort());
}

await onBothTransports("provider secrets list", { fake: null, prepare }, (ctx) => script(ctx));
