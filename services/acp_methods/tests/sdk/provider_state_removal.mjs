// Removing a provider's configuration also removes its sign-in state, through the program
// over both transports: token files and caches planted under a fresh configuration folder,
// then looked for after each removal.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

import { onBothTransports, rejectsWith } from "../../../acp_http/tests/serve_harness.mjs";

const HOST = "http://ghe.example:8080/";

function prepare(root) {
  const config = join(root, "config");
  const plant = (relative) => {
    mkdirSync(dirname(join(config, relative)), { recursive: true });
    writeFileSync(join(config, relative), "{}");
  };
  plant("databricks/oauth/cache.json");
  plant("githubcopilot/info.json");
  plant("githubcopilot/http___ghe_example_8080/info.json");
  plant("kimicode/token.json");
  // A folder where a token file belongs is not removed in its place, even when empty.
  mkdirSync(join(config, "huggingface/oauth/tokens.json"), { recursive: true });
  mkdirSync(join(config, "gemini_oauth/tokens.json"), { recursive: true });
  return config;
}

async function script(ctx, config) {
  const remove = (providerId) => ctx.request("_tovan/unstable/providers/config/delete", { providerId });
  const present = (relative) => existsSync(join(config, relative));

  await remove("databricks_v2");
  assert.ok(!present("databricks/oauth"), "the Databricks token cache is shared by both kinds");
  await remove("github_copilot");
  assert.ok(!present("githubcopilot/http___ghe_example_8080/info.json"));
  assert.ok(present("githubcopilot/info.json"), "the configured host has a file of its own");
  await remove("kimi_code");
  assert.ok(!present("kimicode/token.json"));

  await rejectsWith(remove("huggingface"), -32603, "Failed to clean up provider state: Is a directory");
  assert.ok(present("huggingface/oauth/tokens.json"));
  await remove("gemini_oauth");  // nothing is reported for this kind
  assert.ok(present("gemini_oauth/tokens.json"));
}

await onBothTransports("provider state removal", { prepare, env: { GITHUB_COPILOT_HOST: HOST } }, (ctx, { planted }) =>
  script(ctx, planted),
);
