// Declared providers of the Anthropic and Ollama engines (custom_providers JSON files)
// list their models through `tovan acp`'s inventory refresh: the catalog narrows and
// orders the server's list (newest release first, unknown models last) unless the
// definition sets skip_canonical_filtering, which keeps the server's list as it is.
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import assert from "node:assert/strict";

import { cleanupTovan, initializeParams, providerEnv, run, startTovan, withClient } from "../../../acp/tests/sdk/harness.mjs";

const P = "_tovan/unstable/providers/";
// Two models the catalog does not know around one it knows with its release date.
const served = ["zzz-house-model", "claude-sonnet-4-5", "aaa-house-model"];
// Both engines hand on the names sorted; the catalog then puts the dated one first.
const unfiltered = ["aaa-house-model", "claude-sonnet-4-5", "zzz-house-model"];
const filtered = ["claude-sonnet-4-5", "aaa-house-model", "zzz-house-model"];

// One loopback server answering the two engines' model listings.
async function modelServer() {
  const asked = [];
  const server = createServer((req, res) => {
    asked.push(req.url);
    res.writeHead(200, { "content-type": "application/json" });
    if (req.url.startsWith("/v1/models")) {
      res.end(JSON.stringify({ data: served.map((id) => ({ id, type: "model" })), has_more: false }));
    } else if (req.url.startsWith("/api/tags")) {
      res.end(JSON.stringify({ models: served.map((name) => ({ name, model: name })) }));
    } else {
      res.writeHead(404);
      res.end("{}");
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${server.address().port}`, asked, close: () => new Promise((r) => server.close(r)) };
}

await run("declared providers' model listings and skip_canonical_filtering", async (cleanup) => {
  const models = await modelServer();
  cleanup.push(models.close);
  const tovan = startTovan({ env: providerEnv() });
  cleanupTovan(cleanup, tovan);
  const folder = join(tovan.root, "config", "custom_providers");
  mkdirSync(folder, { recursive: true });
  // [provider id, engine, skip_canonical_filtering, the listing expected]
  const cases = [
    ["declared_anthropic", "anthropic", false, filtered],
    ["declared_anthropic_raw", "anthropic", true, unfiltered],
    ["declared_ollama", "ollama", false, filtered],
    ["declared_ollama_raw", "ollama", true, unfiltered],
  ];
  for (const [name, engine, skip] of cases) {
    const definition = {
      name,
      engine,
      display_name: name,
      base_url: models.url,
      api_key_env: "",
      requires_auth: false,
      models: [],
      dynamic_models: true,
      skip_canonical_filtering: skip,
    };
    writeFileSync(join(folder, `${name}.json`), JSON.stringify(definition));
  }

  await withClient(tovan, {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());
    const ids = cases.map(([name]) => name);
    const refresh = await ctx.request(P + "inventory/refresh", { providerIds: ids });
    assert.deepEqual([...refresh.started].sort(), [...ids].sort(), JSON.stringify(refresh));
    let listed = [];
    for (let i = 0; i < 250; i++) {
      listed = (await ctx.request(P + "list", { providerIds: ids })).entries;
      if (listed.length === ids.length && listed.every((e) => e.lastUpdatedAt || e.lastRefreshError)) break;
      await new Promise((r) => setTimeout(r, 40));
    }
    for (const [name, engine, skip, expected] of cases) {
      const entry = listed.find((e) => e.providerId === name);
      assert.ok(entry?.lastUpdatedAt, `${name} was not refreshed: ${JSON.stringify(entry)}`);
      assert.match(entry.lastUpdatedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$/);
      assert.deepEqual(
        entry.models.map((m) => m.id),
        expected,
        `${engine}, skip_canonical_filtering ${skip}: ${JSON.stringify(entry.models)}`,
      );
    }
    assert.ok(models.asked.some((u) => u.startsWith("/v1/models")), "the Anthropic listing was not asked");
    assert.ok(models.asked.some((u) => u.startsWith("/api/tags")), "the Ollama listing was not asked");
    await ctx.request("quit", {});
  });
});
