// Builds the two carried catalog texts from the carried model catalogue (data/models-dev), the
// older per-service catalogue package pinned in third_party/npm, and the hand-written records
// in data/ (records neither has, or that must hold exact values).
//
// node generate_catalog.mjs <catalogue> <package dir> <named models> <named services> <out models> <out services> <out index>
//
// A named record replaces any other of the same id; a catalogue record replaces the package's.
// A catalogue record that derives from another gets what it leaves out from that one, in the
// catalogue or else in the package. Only services that a custom
// provider can be made from enter the service list: those with a base URL whose client
// package is one of the three generic ones. Output is sorted by id in byte order and
// pretty-printed, so the result is the same on every run. The index is a C++ source naming
// where each model record lies in the models text, so that one record can be read alone.
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [cataloguePath, packageDir, namedModelsPath, namedServicesPath, outModels, outServices, outIndex] = process.argv.slice(2);
if (!outIndex) {
  console.error(
    "usage: generate_catalog.mjs <catalogue> <package dir> <named models> <named services> <out models> <out services> <out index>");
  process.exit(2);
}

function fail(message) {
  console.error(`generate_catalog: ${message}`);
  process.exit(1);
}

// The program's name map files xAI's models under this key; the catalogue uses the service's.
const renamedKeys = { xai: "x-ai" };
const servicePackages = new Set(["@ai-sdk/openai-compatible", "@ai-sdk/anthropic", "@ai-sdk/openai"]);
const modalities = new Set(["text", "image", "audio", "video", "pdf"]);

const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));
const has = (object, key) => object !== undefined && object !== null && object[key] !== undefined && object[key] !== null;

function copyKeys(source, keys, check) {
  const out = {};
  for (const key of keys) {
    if (!has(source, key)) continue;
    check?.(key, source[key]);
    out[key] = source[key];
  }
  return out;
}

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

// Laid over its base: nested objects merge key by key, anything else the record gives wins.
function overlay(base, record) {
  const out = { ...base };
  for (const [key, value] of Object.entries(record)) {
    out[key] = isObject(value) && isObject(base[key]) ? overlay(base[key], value) : value;
  }
  return out;
}

const modelAt = (catalogue, provider, model) => catalogue?.[provider]?.models?.[model];

// A record may name the record it derives from ("vendor/model") and give only what differs. The
// base is the catalogue's record at that path (when it is another record), else the package's;
// a record still without a name or a context window takes what is missing from the package's
// record of its own id.
function resolve(catalogue, fallback, record, ownPath, seen = new Set()) {
  let out = record;
  const base = record.base_model;
  if (typeof base === "string" && !seen.has(base)) {
    seen.add(base);
    const slash = base.indexOf("/");
    const [vendor, model] = slash > 0 ? [base.slice(0, slash), base.slice(slash + 1)] : [base, ""];
    const { base_model: _, base_model_omit: omit, ...own } = record;
    let found = modelAt(catalogue, vendor, model);
    found = isObject(found) && found !== record ? resolve(catalogue, fallback, found, [vendor, model], seen) : undefined;
    if (!found || !carriable(found)) found = modelAt(fallback, vendor, model) ?? found;
    if (isObject(found)) {
      const resolved = { ...found };
      for (const key of Array.isArray(omit) ? omit : []) delete resolved[key];
      out = overlay(resolved, own);
    } else {
      out = own;
    }
  }
  const older = ownPath && modelAt(fallback, ownPath[0], ownPath[1]);
  return !carriable(out) && isObject(older) ? overlay(older, out) : out;
}

// What the sources leave out entirely (a name, a context window) keeps a record out of the
// carried copy; a value of the wrong kind is a damaged source and stops the build.
function carriable(model) {
  return has(model, "name") && has(model.limit, "context");
}

function convertModel(providerKey, modelKey, model) {
  const id = `${providerKey}/${modelKey}`;
  if (typeof model.name !== "string") fail(`${id} has no name`);
  const record = { id, name: model.name };
  Object.assign(record, copyKeys(model, ["family", "attachment", "reasoning"]));
  record.tool_call = model.tool_call === true;
  Object.assign(record, copyKeys(model, ["temperature", "knowledge", "release_date", "last_updated"]));
  const kinds = (list) => (Array.isArray(list) ? list.filter((m) => modalities.has(m)) : []);
  record.modalities = { input: kinds(model.modalities?.input), output: kinds(model.modalities?.output) };
  Object.assign(record, copyKeys(model, ["open_weights"]));
  record.cost = copyKeys(model.cost, ["input", "output", "cache_read", "cache_write"], (key, value) => {
    if (typeof value !== "number" || !Number.isFinite(value)) fail(`${id} has a price ${key} that is not a number`);
  });
  const limit = model.limit ?? {};
  const count = (key) => Number.isSafeInteger(limit[key]) && limit[key] >= 0;
  if (!count("context")) fail(`${id} has no context limit`);
  record.limit = { context: limit.context };
  if (has(limit, "output")) {
    if (!count("output")) fail(`${id} has an output limit that is not a count`);
    record.limit.output = limit.output;
  }
  return record;
}

function convertService(providerKey, provider) {
  return {
    id: providerKey,
    display_name: provider.name,
    npm: provider.npm,
    api: provider.api,
    doc: provider.doc,
    env: Array.isArray(provider.env) ? provider.env : [],
    model_count: Object.keys(provider.models ?? {}).length,
  };
}

function readNamed(file) {
  const records = JSON.parse(fs.readFileSync(file, "utf8"));
  if (!Array.isArray(records)) fail(`${file} is not an array`);
  const ids = new Set();
  for (const r of records) {
    if (typeof r.id !== "string") fail(`${file} holds a record without an id`);
    if (ids.has(r.id)) fail(`${file} holds ${r.id} twice`);
    ids.add(r.id);
  }
  return records;
}

function merge(generated, named) {
  const byId = new Map(generated.map((r) => [r.id, r]));
  for (const r of named) byId.set(r.id, r);
  return [...byId.values()].sort((a, b) => byteOrder(a.id, b.id));
}

function writeText(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  if (fs.existsSync(file) && fs.readFileSync(file, "utf8") === text) return;
  fs.writeFileSync(`${file}.tmp`, text);
  fs.renameSync(`${file}.tmp`, file);
}

// The records pretty-printed as one array (two-space indent, as JSON.stringify writes it),
// built record by record so that each record's byte range is known.
function recordsWithSlices(records) {
  let text = "[\n";
  const slices = [];
  records.forEach((record, i) => {
    const one = JSON.stringify(record, null, 2).replaceAll("\n", "\n  ");
    text += "  ";
    slices.push({ id: record.id, offset: Buffer.byteLength(text), length: Buffer.byteLength(one) });
    text += one + (i + 1 < records.length ? ",\n" : "\n");
  });
  return { text: `${text}]\n`, slices };
}

// Bytes other than plain ones as three-digit octal escapes, which never run into the next.
function cppString(text) {
  let out = "";
  for (const byte of Buffer.from(text)) {
    const c = String.fromCharCode(byte);
    out += /[A-Za-z0-9 ._\/:@+-]/.test(c) ? c : `\\${byte.toString(8).padStart(3, "0")}`;
  }
  return `"${out}"`;
}

function writeIndex(file, slices) {
  const rows = slices.map((s) => `      {${cppString(s.id)}, ${s.offset}, ${s.length}},`);
  writeText(file, [
    "// Generated by generate_catalog.mjs; do not edit.",
    '#include "tovan/canonical/catalog_index.hpp"',
    "",
    "namespace tovan::canonical::detail {",
    "",
    "std::span<const CatalogSlice> builtin_catalog_index() {",
    "  static constexpr CatalogSlice kIndex[] = {",
    ...rows,
    "  };",
    "  return kIndex;",
    "}",
    "",
    "}  // namespace tovan::canonical::detail",
    "",
  ].join("\n"));
}

let providersCatalog;
try {
  providersCatalog = JSON.parse(fs.readFileSync(cataloguePath, "utf8"));
} catch (error) {
  fail(`${cataloguePath} cannot be read: ${error.message}`);
}
if (!providersCatalog || typeof providersCatalog !== "object" || Array.isArray(providersCatalog)) {
  fail(`${cataloguePath} holds no provider catalogue`);
}
const { providersCatalog: packageCatalog } =
  await import(pathToFileURL(path.join(packageDir, "dist", "index.js")).href);
if (!packageCatalog || typeof packageCatalog !== "object") fail(`${packageDir} holds no provider catalogue`);

const models = new Map();
const services = new Map();
let incomplete = 0;
const add = (source, fallback) => {
  for (const [key, provider] of Object.entries(source)) {
    const providerKey = renamedKeys[key] ?? key;
    for (const [modelKey, raw] of Object.entries(provider.models ?? {})) {
      const id = `${providerKey}/${modelKey}`;
      const model = fallback ? resolve(source, fallback, raw, [key, modelKey]) : raw;
      if (!carriable(model)) {
        if (!models.has(id)) incomplete += 1;
        continue;
      }
      models.set(id, convertModel(providerKey, modelKey, model));
    }
    // Where the catalogue has a service, its record alone decides whether it enters.
    services.delete(key);
    if (servicePackages.has(provider.npm) && typeof provider.api === "string") services.set(key, convertService(key, provider));
  }
};
// The package first, so that the catalogue's records replace it where both have one.
add(packageCatalog);
add(providersCatalog, packageCatalog);

const carriedModels = merge([...models.values()], readNamed(namedModelsPath));
const carriedServices = merge([...services.values()], readNamed(namedServicesPath));
if (carriedModels.length === 0) fail("the catalogue holds no models");
if (incomplete > 0) console.log(`generate_catalog: ${incomplete} records without a name or a context window left out`);
const { text: modelsText, slices } = recordsWithSlices(carriedModels);
writeIndex(outIndex, slices);
writeText(outModels, modelsText);
writeText(outServices, `${JSON.stringify(carriedServices, null, 2)}\n`);
