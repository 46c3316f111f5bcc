// The recipe methods through the built program, the same table over `tovan acp` (stdio)
// and `tovan serve` (WebSocket): conversions between the wire record, link text, file
// text and YAML, the hidden-character scan, and the library (save, list, slash command,
// delete) under a fresh root.
import assert from "node:assert/strict";
import { existsSync, linkSync, readFileSync, renameSync, symlinkSync, unlinkSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";

import { onBothTransports, rejectsWith } from "../../../acp_http/tests/serve_harness.mjs";

const R = "_tovan/unstable/recipes/";
const TAG = String.fromCodePoint(0xe0041);
const recipe = { title: "Daily Report!", description: "a report", instructions: "Write the report." };
const startsWith = (prefix) => (data) => typeof data === "string" && data.startsWith(prefix);
const b64 = (text) => Buffer.from(text, "utf8").toString("base64");
const coreJson = JSON.stringify({ version: "1.0.0", ...recipe });

// Rows that depend on nothing but their params: [method, params, answer check or error [code, data]].
const table = [
  ["encode", { recipe }, (a) => /^[A-Za-z0-9_-]+$/.test(a.deeplink)],
  ["decode", { deeplink: b64(coreJson) }, (a) => a.recipe.title === "Daily Report!" && a.recipe.version === "1.0.0"],
  ["decode", { deeplink: encodeURIComponent(b64(coreJson)).replace(/%2B/g, "%2b") }, (a) => a.recipe.instructions === "Write the report."],
  ["decode", { deeplink: "not a link!" }, [-32602, "deeplink: Failed to decode recipe deeplink"]],
  ["decode", { deeplink: Buffer.from(JSON.stringify({ title: "t", description: "d" })).toString("base64url") }, [-32602, startsWith("recipe: ")]],
  ["decode", {}, [-32602, "missing field `deeplink`"]],
  ["scan", { recipe: { ...recipe, activities: ["fine", `bad${TAG}`] } }, (a) => a.has_security_warnings === true],
  ["scan", { recipe: { ...recipe, title: `t${TAG}` } }, (a) => a.has_security_warnings === false],
  ["scan", { recipe: { ...recipe, instructions: `x${String.fromCodePoint(0xe0080)}` } }, (a) => a.has_security_warnings === false],
  ["scan", { recipe: { title: "t" } }, [-32602, startsWith("missing field `description`")]],
  ["parse", { content: "title: p\ndescription: d\nprompt: hi {{ name }}\nparameters:\n  - key: name\n    input_type: string\n    requirement: required\n    description: who\n" },
    (a) => a.recipe.title === "p" && a.recipe.parameters[0].key === "name" && a.recipe.prompt === "hi {{ name }}"],
  ["parse", { content: "" }, [-32602, startsWith("recipe: ")]],
  ["parse", { content: "title: p\ndescription: d\n" }, [-32602, startsWith("recipe: ")]],
  ["to-yaml", { recipe }, (a) => a.yaml.includes("title: Daily Report!") && a.yaml.includes("instructions: Write the report.")],
  // A client may leave the checks out and stop an array before its optional places.
  ["to-yaml", { recipe: { ...recipe, retry: { max_retries: 2 }, settings: [] } }, (a) => a.yaml.includes("max_retries: 2")],
  ["to-yaml", { recipe: { ...recipe, sub_recipes: [{ name: "n", path: "p", values: { a: 3 } }] } },
   [-32602, startsWith("invalid type: integer `3`, expected a string")]],
  ["save", {}, [-32602, "Save recipe validation failed: missing field `recipe`"]],
  ["save", { recipe: { title: "x" } }, [-32602, "save recipe validation failed at recipe: missing field `description`"]],
  ["save", { recipe: { ...recipe, retry: { max_retries: -1 } } }, [-32602, startsWith("save recipe validation failed at recipe.retry.max_retries: ")]],
  ["save", { recipe: { ...recipe, prompt: `p${TAG}` } }, [-32602, "This recipe contains hidden characters that could be malicious. Please remove them before trying to save."]],
  ["save", { recipe: { title: "t", description: "d" } }, [-32602, startsWith("recipe: ")]],
  ["save", { recipe, id: "0000000000000000" }, [-32602, "recipe not found: 0000000000000000"]],
  ["delete", {}, [-32602, "missing field `id`"]],
  ["delete", { id: "0123456789abcdef" }, [-32602, "recipe not found: 0123456789abcdef"]],
  ["slash-command", { id: "0123456789abcdef", slash_command: "x" }, [-32602, "recipe not found: 0123456789abcdef"]],
  ["schedule", { id: "0123456789abcdef", cron_schedule: "0 0 * * * *" }, [-32601, "Scheduled recipe execution is not enabled"]],
  // A record without members takes any object and the empty array, nothing else.
  ["list", { any: 1 }, (a) => Array.isArray(a.recipes)],
  ["list", [], (a) => Array.isArray(a.recipes)],
  ["list", [1], [-32602, startsWith("invalid length 1")]],
  ["list", null, [-32602, startsWith("invalid type: null")]],
  ["decode", ["a", "b"], [-32602, startsWith("invalid length 2")]],
  ["save", { recipe, id: 5 }, [-32602, startsWith("save recipe validation failed at id: invalid type: integer `5`")]],
  // The key is matched as written: the camelCase form is a key the record does not know.
  ["slash-command", { id: "0123456789abcdef", slashCommand: "x" }, [-32602, "recipe not found: 0123456789abcdef"]],
  ["slash-command", ["0123456789abcdef", null], [-32602, "recipe not found: 0123456789abcdef"]],
];

async function runTable(ctx) {
  for (const [method, params, expect] of table) {
    const label = `${method} ${JSON.stringify(params)}`;
    if (Array.isArray(expect)) {
      await rejectsWith(ctx.request(R + method, params), expect[0], expect[1]).catch((e) => {
        throw new Error(`${label}: ${e.message}`);
      });
    } else {
      const answer = await ctx.request(R + method, params);
      assert.ok(expect(answer), `${label}: ${JSON.stringify(answer)}`);
    }
  }
  // A link we make reads back as the same wire record.
  const { deeplink } = await ctx.request(R + "encode", { recipe });
  assert.deepEqual((await ctx.request(R + "decode", { deeplink })).recipe, { version: "1.0.0", ...recipe });
}

// Save, list, bind, overwrite and delete in the library under the program's root.
async function runLibrary(ctx) {
  assert.deepEqual(await ctx.request(R + "list", {}), { recipes: [] });
  const first = await ctx.request(R + "save", { recipe });
  assert.equal(first.file_name, "daily-report.yaml");
  assert.match(first.id, /^[0-9a-f]{16}$/);
  assert.equal(basename(dirname(first.file_path)), "recipes");
  const second = await ctx.request(R + "save", { recipe });
  assert.equal(second.file_name, "daily-report-1.yaml");
  assert.notEqual(second.id, first.id);
  assert.match(readFileSync(first.file_path, "utf8"), /instructions: Write the report\./);

  // Overwriting by id keeps the file and its id, whatever the new title.
  const renamed = { ...recipe, title: "Other", instructions: "Changed." };
  assert.deepEqual(await ctx.request(R + "save", { recipe: renamed, id: first.id }), first);
  assert.match(readFileSync(first.file_path, "utf8"), /Changed\./);

  assert.deepEqual(await ctx.request(R + "slash-command", { id: first.id, slash_command: "//Deploy" }), {});
  const listed = (await ctx.request(R + "list", {})).recipes;
  assert.deepEqual(listed.map((r) => r.id).sort(), [first.id, second.id].sort());
  const mine = listed.find((r) => r.id === first.id);
  assert.equal(mine.slash_command, "deploy");
  assert.equal(mine.recipe.title, "Other");
  assert.equal(mine.file_path, first.file_path);
  assert.match(mine.last_modified, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$/);
  assert.equal("schedule_cron" in mine, false);
  assert.equal("slash_command" in listed.find((r) => r.id === second.id), false);

  // A binding written by hand with a trailing separator names the same file.
  const configFile = join(dirname(dirname(first.file_path)), "config.yaml");
  const bound = readFileSync(configFile, "utf8");
  assert.ok(bound.includes(first.file_path), bound);
  writeFileSync(configFile, bound.replace(first.file_path, first.file_path + "/"));
  assert.equal((await ctx.request(R + "list", {})).recipes.find((r) => r.id === first.id).slash_command, "deploy");
  writeFileSync(configFile, bound);

  // The binding is offered as a slash command.
  const commands = (await ctx.request("_tovan/unstable/slash-commands/list", {})).availableCommands;
  const deploy = commands.find((c) => c.name === "deploy");
  assert.ok(deploy, JSON.stringify(commands));
  assert.equal(deploy._meta.commandType, "Recipe");
  assert.equal(deploy._meta.sourcePath, first.file_path);

  // An empty command removes the binding.
  assert.deepEqual(await ctx.request(R + "slash-command", { id: first.id, slash_command: "///" }), {});
  assert.equal("slash_command" in (await ctx.request(R + "list", {})).recipes.find((r) => r.id === first.id), false);

  assert.deepEqual(await ctx.request(R + "delete", { id: second.id }), {});
  assert.equal(existsSync(second.file_path), false);
  await rejectsWith(ctx.request(R + "delete", { id: second.id }), -32602, `recipe not found: ${second.id}`);
  assert.equal(existsSync(first.file_path), true);

  // The id left off the array form, or null, is no id: each save is a new file.
  assert.equal((await ctx.request(R + "save", [recipe])).file_name, "daily-report-1.yaml");
  assert.equal((await ctx.request(R + "save", { recipe, id: null })).file_name, "daily-report-2.yaml");

  // File names from titles; anything already at a name, a dangling link too, takes it.
  const library = dirname(first.file_path);
  symlinkSync(join(library, "nowhere"), join(library, "my-recipe-test.yaml"));
  const named = async (title) => (await ctx.request(R + "save", { recipe: { ...recipe, title } })).file_name;
  assert.equal(await named("My Recipe: Test!"), "my-recipe-test-1.yaml");
  assert.equal(await named("My Recipe: Test!"), "my-recipe-test-2.yaml");
  assert.equal(await named("?!"), "untitled-recipe.yaml");
  assert.equal(await named("A - B"), "a---b.yaml");

  // A file with a second hard link is not written over, and keeps its text.
  const before = readFileSync(first.file_path, "utf8");
  linkSync(first.file_path, join(library, "..", "second-link.yaml"));
  await rejectsWith(ctx.request(R + "save", { recipe: { ...recipe, instructions: "Lost?" }, id: first.id }), -32603,
    "Failed to save recipe: source path must have exactly one hard link");
  assert.equal(readFileSync(first.file_path, "utf8"), before);

  // A library folder swapped for a link after the listing is not written through.
  const moved = join(dirname(library), "moved-recipes");
  renameSync(library, moved);
  symlinkSync(moved, library);
  await rejectsWith(ctx.request(R + "save", { recipe: { ...recipe, instructions: "Lost?" }, id: first.id }),
    -32603, "Failed to save recipe: skill path ancestor is not a regular directory");
  assert.equal(readFileSync(join(moved, basename(first.file_path)), "utf8"), before);
  unlinkSync(library);
  renameSync(moved, library);
}

await onBothTransports("recipe methods", { fake: false, chdir: true }, async (ctx) => {
  await runTable(ctx);
  await runLibrary(ctx);
});
