// The provider's model inventory kept by `tovan acp`: a session's start lists the
// provider's models when the stored list is missing or more than a day old, the stored
// list is what the next session offers, and a failed listing keeps the old list and
// records why; a provider switch lists the new provider's models again. A provider whose
// listing never succeeded offers its known models instead, and a store that cannot be
// read fails the provider listing.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";

import { cleanupTovan, fakeOpenAI, initializeParams, logRecords, providerEnv, run, startTovan, until, withClient } from "../../../acp/tests/sdk/harness.mjs";

function findFile(folder, name) {
  for (const entry of readdirSync(folder)) {
    const path = join(folder, entry);
    if (entry === name) return path;
    if (statSync(path).isDirectory()) {
      const found = findFile(path, name);
      if (found) return found;
    }
  }
  return null;
}

const sql = (db, query) => execFileSync("sqlite3", ["-json", db, query], { encoding: "utf8" }).trim();
const rows = (db, query) => {
  const text = sql(db, query);
  return text ? JSON.parse(text) : [];
};
const entry = (db) => rows(db, "SELECT * FROM provider_inventory_entries WHERE provider_id = 'openai'")[0];
const models = (db) =>
  rows(db, "SELECT model_id FROM provider_inventory_models ORDER BY ordinal").map((r) => r.model_id);
const modelChoices = (made) =>
  made.configOptions.find((o) => o.id === "model").options.map((o) => o.value ?? o.id);
const settle = () => new Promise((r) => setTimeout(r, 400));

// The first session of a connection, once the model list it asks for is stored: the
// session store's path.
async function firstStoredList(ctx, tovan) {
  await ctx.request("initialize", initializeParams());
  await ctx.request("session/new", { cwd: tovan.root, mcpServers: [] });
  const db = await until(() => findFile(tovan.root, "sessions.db"), "the session store");
  await until(() => entry(db)?.last_updated_at, "the first stored list");
  return db;
}

await run("a session's start keeps the provider's model inventory", async (cleanup) => {
  const listed = ["gpt-4o", "gpt-4.1-nano", "o3-mini"];
  // Stored newest first by the catalogue's release dates.
  const stored = ["gpt-4.1-nano", "o3-mini", "gpt-4o"];
  const fake = await fakeOpenAI([], { models: listed });
  cleanup.push(fake.close);
  const tovan = startTovan({ env: providerEnv(fake) });
  cleanupTovan(cleanup, tovan);
  await withClient(tovan, {}, async (ctx) => {
    const db = await firstStoredList(ctx, tovan);
    const first = entry(db);
    assert.equal(first.last_refresh_error, null);
    assert.deepEqual(models(db), stored);

    // A fresh list is not asked for again, and the next session offers it.
    const second = await ctx.request("session/new", { cwd: tovan.root, mcpServers: [] });
    for (const id of listed) assert.ok(modelChoices(second).includes(id), JSON.stringify(modelChoices(second)));
    await settle();
    assert.equal(entry(db).last_refresh_attempt_at, first.last_refresh_attempt_at, "no second attempt");

    // A day old and a failing listing: the old list stays, the failure is kept.
    sql(db, "UPDATE provider_inventory_entries SET last_updated_at = '2020-01-01T00:00:00+00:00'");
    fake.listingStatus = 500;
    await ctx.request("session/new", { cwd: tovan.root, mcpServers: [] });
    const failed = await until(() => entry(db)?.last_refresh_error && entry(db), "the recorded failure");
    assert.match(failed.last_refresh_error, /500|listing refused/);
    assert.equal(Date.parse(failed.last_updated_at), Date.parse("2020-01-01T00:00:00Z"), "the last success is kept");
    assert.notEqual(failed.last_refresh_attempt_at, first.last_refresh_attempt_at);
    assert.deepEqual(models(db), stored);

    // Still stale: the next session lists again and the new list replaces the old.
    fake.listingStatus = 0;
    listed.splice(1, 1);
    await ctx.request("session/new", { cwd: tovan.root, mcpServers: [] });
    await until(() => entry(db)?.last_refresh_error === null && entry(db).last_updated_at !== failed.last_updated_at,
                "the replaced list");
    assert.deepEqual(models(db), ["o3-mini", "gpt-4o"]);
  });
});

await run("a provider switch whose listing fails records and logs the failure", async (cleanup) => {
  const fake = await fakeOpenAI([], { models: ["gpt-4o", "gpt-4o-mini"] });
  cleanup.push(fake.close);
  const tovan = startTovan({ env: providerEnv(fake) });
  cleanupTovan(cleanup, tovan);
  await withClient(tovan, {}, async (ctx, updates) => {
    await ctx.request("initialize", initializeParams());
    const { sessionId } = await ctx.request("session/new", { cwd: tovan.root, mcpServers: [] });
    const db = await until(() => findFile(tovan.root, "sessions.db"), "the session store");
    const first = await until(() => entry(db)?.last_updated_at && entry(db), "the first stored list");

    fake.listingStatus = 500;
    const listingsBefore = fake.listings.length;
    updates.clear();
    await ctx.request("session/set_config_option", { sessionId, configId: "provider", value: "openai" });
    const failed = await until(() => entry(db)?.last_refresh_error && entry(db), "the recorded failure");
    assert.match(failed.last_refresh_error, /500|listing refused/);
    assert.equal(failed.last_updated_at, first.last_updated_at, "the last success is kept");
    assert.ok(fake.listings.length > listingsBefore);
    const [logged] = await until(() => {
      const found = logRecords(tovan.root, "provider inventory refresh failed after config change");
      return found.length ? found : null;
    }, "the failure's log record");
    const text = JSON.stringify(logged);
    assert.ok(text.includes("tovan::acp::server::dispatch"), text);
    assert.ok(text.includes('"provider":"openai"'), text);
    assert.ok(text.includes(JSON.stringify(failed.last_refresh_error).slice(1, -1)), text);
    // The switch announces the options once; the failed refresh adds nothing.
    await settle();
    assert.equal(updates.all.filter((u) => u.update.sessionUpdate === "config_option_update").length, 1);
  });
});

await run("a provider switch whose models cannot be stored logs it and announces nothing more", async (cleanup) => {
  const fake = await fakeOpenAI([], { models: ["gpt-4o", "gpt-4o-mini"] });
  cleanup.push(fake.close);
  const tovan = startTovan({ env: providerEnv(fake) });
  cleanupTovan(cleanup, tovan);
  await withClient(tovan, {}, async (ctx, updates) => {
    const db = await firstStoredList(ctx, tovan);
    const { sessionId } = await ctx.request("session/new", { cwd: tovan.root, mcpServers: [] });
    // The store takes no more models from here on.
    sql(db, "CREATE TRIGGER refuse_models BEFORE INSERT ON provider_inventory_models BEGIN SELECT RAISE(ABORT, 'models refused'); END");
    const listingsBefore = fake.listings.length;
    updates.clear();
    await ctx.request("session/set_config_option", { sessionId, configId: "provider", value: "openai" });
    const [logged] = await until(() => {
      const found = logRecords(tovan.root, "failed to store refreshed provider inventory after config change");
      return found.length ? found : null;
    }, "the storing failure's log record");
    assert.ok(fake.listings.length > listingsBefore);
    assert.equal(logged.level, "WARN", JSON.stringify(logged));
    assert.equal(logged.target, "tovan::acp::server::dispatch", JSON.stringify(logged));
    assert.equal(logged.fields.provider, "openai", JSON.stringify(logged));
    assert.match(logged.fields.error, /models refused/, JSON.stringify(logged));
    // Only the switch's own announcement: a list the store refused is not offered.
    await settle();
    assert.equal(updates.all.filter((u) => u.update.sessionUpdate === "config_option_update").length, 1);
  });
});

await run("a provider whose listing is refused offers its known models", async (cleanup) => {
  const fake = await fakeOpenAI([]);
  cleanup.push(fake.close);
  fake.listingStatus = 503;
  const tovan = startTovan({ env: providerEnv(fake) });
  cleanupTovan(cleanup, tovan);
  await withClient(tovan, {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());
    const first = await ctx.request("session/new", { cwd: tovan.root, mcpServers: [] });
    const db = await until(() => findFile(tovan.root, "sessions.db"), "the session store");
    await until(() => entry(db)?.last_refresh_error, "the recorded failure");
    assert.deepEqual(models(db), []);

    const second = await ctx.request("session/new", { cwd: tovan.root, mcpServers: [] });
    for (const made of [first, second]) {
      const choices = modelChoices(made);
      for (const id of ["gpt-4o", "o3-mini", "gpt-5"]) assert.ok(choices.includes(id), JSON.stringify(choices));
    }
    // Named and sized from the model catalog, one recommended per family.
    const named = second.configOptions.find((o) => o.id === "model").options.find((o) => (o.value ?? o.id) === "gpt-4o");
    assert.equal(named.name, "GPT-4o");
    // The second session's refresh may still be running: the failure shows once it is recorded again.
    let listed;
    for (const end = Date.now() + 10000; ; ) {
      [listed] = (await ctx.request("_tovan/unstable/providers/list", { providerIds: ["openai"] })).entries;
      if (listed.lastRefreshError || Date.now() > end) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    // The error's display text: its kind, then the status mapping's own text.
    assert.match(listed.lastRefreshError, /^Server error: Server error \(503 Service Unavailable\) at \S+: /);
    assert.equal(listed.lastUpdatedAt, undefined);
    const o3 = listed.models.find((m) => m.id === "o3-mini");
    assert.equal(o3.contextLimit, 200000, JSON.stringify(o3));
    assert.equal(o3.reasoning, true, JSON.stringify(o3));
    const recommended = listed.models.filter((m) => m.recommended).map((m) => m.family);
    assert.ok(recommended.length > 0 && new Set(recommended).size === recommended.length, JSON.stringify(recommended));

    // The first successful listing replaces them.
    fake.listingStatus = 0;
    await ctx.request("session/new", { cwd: tovan.root, mcpServers: [] });
    await until(() => entry(db)?.last_updated_at, "the stored list");
    const third = await ctx.request("session/new", { cwd: tovan.root, mcpServers: [] });
    assert.deepEqual([...modelChoices(third)].sort(), ["gpt-4o", "gpt-4o-mini"]);
  });
});

await run("a store that cannot be read does not stop a session from starting", async (cleanup) => {
  const fake = await fakeOpenAI([], { models: ["gpt-4o"] });
  cleanup.push(fake.close);
  const tovan = startTovan({ env: providerEnv(fake) });
  cleanupTovan(cleanup, tovan);
  await withClient(tovan, {}, async (ctx) => {
    const db = await firstStoredList(ctx, tovan);
    // The models' table gives way to something that has none of its columns.
    sql(db, "DROP TABLE provider_inventory_models; CREATE VIEW provider_inventory_models AS SELECT 1 AS unused");
    const made = await ctx.request("session/new", { cwd: tovan.root, mcpServers: [] });
    assert.ok(made.sessionId);
    const warned = await until(() => {
      const found = logRecords(tovan.root, "failed to look up provider inventory entry");
      return found.length > 0 && found;
    }, "the lookup's warning");
    const [record] = warned;
    assert.equal(record.level, "WARN", JSON.stringify(record));
    assert.equal(record.target, "tovan::providers::inventory", JSON.stringify(record));
    assert.equal(record.fields.provider, "openai", JSON.stringify(record));
    assert.match(record.fields.error, /provider_inventory_models|model_id/, JSON.stringify(record));
    // The listing, though, has no complete answer to give: it fails with the store's error.
    for (const params of [{ providerIds: ["openai"] }, {}]) {
      await assert.rejects(ctx.request("_tovan/unstable/providers/list", params), (e) => {
        assert.equal(e.code, -32603);
        assert.equal(e.message, "Internal error");
        assert.match(e.data, /model_id/);
        return true;
      });
    }
  });
});
