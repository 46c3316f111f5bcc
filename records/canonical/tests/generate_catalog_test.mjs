// The catalog generator on a small catalogue of its input's shape: how catalogue records become
// carried records and services, how hand-written records lay over them, and what it refuses.
//
// node generate_catalog_test.mjs <generator>
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const generator = process.argv[2];
assert.ok(generator && fs.existsSync(generator), "the generator's path is the first argument");

const model = (id, extra = {}) => ({
  id, name: `Name ${id}`, attachment: false, reasoning: true, temperature: true, tool_call: true,
  knowledge: "2024-10", release_date: "2025-01-02", last_updated: "2025-02-03",
  modalities: { input: ["text", "image", "3d"], output: ["text"] }, open_weights: false,
  cost: { input: 3, output: 15, cache_read: 0.3, cache_write: 3.75, reasoning: 20 },
  limit: { context: 200000, output: 64000 }, ...extra,
});

const catalogue = {
  xai: { id: "xai", name: "xAI", npm: "@ai-sdk/xai", doc: "https://x", env: ["XAI_API_KEY"],
    models: { "grok-3": model("grok-3") } },
  "zeta-hub": { id: "zeta-hub", name: "Zeta", npm: "@ai-sdk/openai-compatible", api: "https://zeta/v1",
    doc: "https://zeta/doc", env: ["ZETA_KEY"],
    models: { "vendor/b-model": model("vendor/b-model", { cost: undefined, tool_call: undefined }),
      "A-model": model("A-model", { limit: { context: 1000 } }) } },
  claw: { id: "claw", name: "Claw", npm: "@ai-sdk/anthropic", api: "https://claw", doc: "https://claw/doc", env: [],
    models: {} },
  nourl: { id: "nourl", name: "No URL", npm: "@ai-sdk/openai", doc: "https://n", env: ["N_KEY"], models: {} },
  groq: { id: "groq", name: "Groq", npm: "@ai-sdk/groq", api: "https://groq", doc: "https://g", env: ["GROQ_API_KEY"],
    models: { "llama-3": model("llama-3") } },
};

function fixture(entries, namedModels = [], namedServices = [], older = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "catalog-gen-"));
  fs.writeFileSync(path.join(dir, "api.json"), typeof entries === "string" ? entries : JSON.stringify(entries));
  fs.mkdirSync(path.join(dir, "pkg", "dist"), { recursive: true });
  fs.writeFileSync(path.join(dir, "pkg", "dist", "index.js"), `export const providersCatalog = ${JSON.stringify(older)};\n`);
  fs.writeFileSync(path.join(dir, "models.json"), JSON.stringify(namedModels));
  fs.writeFileSync(path.join(dir, "services.json"), JSON.stringify(namedServices));
  const out = { models: path.join(dir, "out", "models.json"), services: path.join(dir, "out", "services.json"),
    index: path.join(dir, "out", "index.cpp") };
  const run = spawnSync(process.execPath, [generator, path.join(dir, "api.json"), path.join(dir, "pkg"), path.join(dir, "models.json"),
    path.join(dir, "services.json"), out.models, out.services, out.index], { encoding: "utf8" });
  const read = (f) => (fs.existsSync(f) ? fs.readFileSync(f, "utf8") : null);
  const result = { status: run.status, stdout: run.stdout, stderr: run.stderr, models: read(out.models), services: read(out.services),
    index: read(out.index) };
  fs.rmSync(dir, { recursive: true, force: true });
  return result;
}

// Records: every field mapped in the carried order, the vendor key renamed, sorted by bytes.
{
  const named = [{ id: "zeta-hub/A-model", name: "Hand-written", limit: { context: 5 } },
    { id: 'zz/caf\u00e9 "q" \\', name: "Odd", limit: { context: 1 } }];
  const r = fixture(catalogue, named, [{ id: "abc", display_name: "Abc", env: [], model_count: 0 }]);
  assert.equal(r.status, 0, r.stderr);
  assert.ok(r.models.startsWith('[\n  {\n    "id": '), "pretty-printed with two spaces");
  const records = JSON.parse(r.models);
  assert.deepEqual(records.map((m) => m.id),
    ["groq/llama-3", "x-ai/grok-3", "zeta-hub/A-model", "zeta-hub/vendor/b-model", 'zz/caf\u00e9 "q" \\']);
  const grok = records[1];
  assert.deepEqual(Object.keys(grok), ["id", "name", "attachment", "reasoning", "tool_call", "temperature",
    "knowledge", "release_date", "last_updated", "modalities", "open_weights", "cost", "limit"]);
  assert.deepEqual(grok.modalities, { input: ["text", "image"], output: ["text"] });
  assert.deepEqual(grok.cost, { input: 3, output: 15, cache_read: 0.3, cache_write: 3.75 });
  assert.deepEqual(grok.limit, { context: 200000, output: 64000 });
  assert.equal(grok.knowledge, "2024-10");
  assert.equal(grok.release_date, "2025-01-02");
  // The hand-written record replaces the catalogue's whole.
  assert.deepEqual(records[2], named[0]);
  // The index names each record's byte range in the text, its id written as a C++ literal.
  const rows = [...r.index.matchAll(/\{"((?:[^"\\]|\\.)*)", (\d+), (\d+)\}/g)];
  const bytes = Buffer.from(r.models);
  assert.deepEqual(rows.map(([, id, offset, length]) => {
    const text = Buffer.from(id.replace(/\\([0-7]{3})/g, (_, o) => String.fromCharCode(parseInt(o, 8))), "latin1");
    return [text.toString("utf8"), JSON.parse(bytes.subarray(+offset, +offset + +length).toString("utf8"))];
  }), records.map((m) => [m.id, m]));
  const bare = records[3];
  assert.deepEqual(bare.cost, {});
  assert.equal(bare.tool_call, false);

  // Services: only those a custom provider can be made from, the counts taken from the models.
  const services = JSON.parse(r.services);
  assert.deepEqual(services.map((s) => s.id), ["abc", "claw", "zeta-hub"]);
  assert.deepEqual(services[2], { id: "zeta-hub", display_name: "Zeta", npm: "@ai-sdk/openai-compatible",
    api: "https://zeta/v1", doc: "https://zeta/doc", env: ["ZETA_KEY"], model_count: 2 });
  assert.deepEqual(services[1].env, []);
}

// Refusals: nothing is written when a record cannot be carried or the inputs are damaged.
{
  const cases = [
    [{ p: { ...catalogue.claw, models: { m: model("m", { limit: { context: -1 } }) } } }, [], /p\/m has no context limit/],
    [{ p: { ...catalogue.claw, models: { m: model("m", { cost: { input: "3" } }) } } }, [], /p\/m has a price input/],
    [{ p: { ...catalogue.claw, models: { m: model("m", { name: 7 }) } } }, [], /p\/m has no name/],
    [{ p: { ...catalogue.claw, models: { m: model("m", { limit: { context: 5, output: 1.5 } }) } } }, [],
      /p\/m has an output limit that is not a count/],
    [catalogue, [{ id: "a/b", name: "x" }, { id: "a/b", name: "y" }], /holds a\/b twice/],
    ["{ not json", [], /cannot be read/],
    ["[1, 2]", [], /holds no provider catalogue/],
  ];
  for (const [entries, named, message] of cases) {
    const r = fixture(entries, named);
    assert.equal(r.status, 1, `${message}: ${r.stderr}`);
    assert.match(r.stderr, message);
    assert.equal(r.models, null);
    assert.equal(r.services, null);
    assert.equal(r.index, null);
  }
}

// A record that names its base gives only what differs: the base's fields fill the rest, nested
// objects merge, listed fields of the base are left out, and a record the catalogue cannot
// complete (no name or no context window, even through its base) is left out, not refused.
{
  const entries = {
    vendor: { id: "vendor", name: "Vendor", npm: "@ai-sdk/vendor", env: [], models: {
      base: model("base", { family: "fam", structured_output: true }),
      self: { id: "self", base_model: "vendor/self", cost: { input: 1 } },
    } },
    host: { id: "host", name: "Host", npm: "@ai-sdk/openai-compatible", api: "https://host", env: [], models: {
      derived: { id: "derived", base_model: "vendor/base", base_model_omit: ["family"], name: "Derived",
        cost: { input: 9 }, limit: { output: 10 } },
      chained: { id: "chained", base_model: "host/derived" },
      orphan: { id: "orphan", base_model: "nowhere/model", name: "Orphan" },
      unnamed: { id: "unnamed", limit: { context: 5 } },
      "from-older": { id: "from-older", base_model: "vendor/gone", cost: { input: 2 } },
    } },
  };
  // The older package fills what the catalogue cannot: a base only it has, a record whose base
  // is itself, and records the catalogue lacks; where both have a record, the catalogue's wins.
  const older = {
    host: { id: "host", name: "Old host", npm: "@ai-sdk/openai-compatible", api: "https://old", env: [], models: {} },
    vendor: { id: "vendor", name: "Vendor", npm: "@ai-sdk/openai", api: "https://vendor", env: [], models: {
      gone: model("gone", { name: "Gone", limit: { context: 77 } }),
      self: model("self", { name: "Self", limit: { context: 88 } }),
      base: model("base", { name: "Older base", limit: { context: 1 } }),
      only: model("only", { name: "Only older" }),
    } },
    oldhub: { id: "oldhub", name: "Old hub", npm: "@ai-sdk/openai-compatible", api: "https://hub", env: [], models: {} },
  };
  const r = fixture(entries, [], [], older);
  assert.equal(r.status, 0, r.stderr);
  const records = Object.fromEntries(JSON.parse(r.models).map((m) => [m.id, m]));
  assert.deepEqual(Object.keys(records),
    ["host/chained", "host/derived", "host/from-older", "vendor/base", "vendor/gone", "vendor/only", "vendor/self"]);
  assert.equal(records["vendor/base"].name, "Name base");
  assert.equal(records["host/from-older"].name, "Gone");
  assert.deepEqual(records["host/from-older"].cost, { input: 2, output: 15, cache_read: 0.3, cache_write: 3.75 });
  assert.equal(records["vendor/self"].name, "Self");
  assert.deepEqual(records["vendor/self"].cost, { input: 1, output: 15, cache_read: 0.3, cache_write: 3.75 });
  assert.match(r.stdout ?? "", /2 records without a name or a context window left out/);
  const derived = records["host/derived"];
  assert.equal(derived.name, "Derived");
  assert.equal(derived.family, undefined);
  assert.deepEqual(derived.cost, { input: 9, output: 15, cache_read: 0.3, cache_write: 3.75 });
  assert.deepEqual(derived.limit, { context: 200000, output: 10 });
  assert.equal(records["host/chained"].name, "Derived");
  assert.deepEqual(records["host/chained"].limit, derived.limit);
  // The catalogue's service record decides, even to keep "vendor" out; the package's services
  // enter only where the catalogue has none.
  const services = JSON.parse(r.services);
  assert.deepEqual(services.map((s) => [s.id, s.display_name]), [["host", "Host"], ["oldhub", "Old hub"]]);
  assert.equal(services[0].model_count, 5);
}

console.log("generate_catalog: ok");
