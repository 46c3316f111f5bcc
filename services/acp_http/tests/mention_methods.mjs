// The agents and recipes a prompt can mention, over both transports: recipe files and
// agent files of the project's folders, the first of a name winning, agents without
// instructions left out, and the refusals.
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { onBothTransports, runSteps } from "./both_transports.mjs";
import { tempFolder } from "./serve_harness.mjs";

const M = "_tovan/unstable/agent-mentions/list";
const recipe = (description) =>
  `version: 1.0.0\ntitle: T\ndescription: ${description}\ninstructions: do the thing\n`;

function project(root) {
  const work = join(root, "work");
  for (const d of [".tovan/recipes", ".agents/recipes", ".agents/agents", ".claude/agents"]) {
    mkdirSync(join(work, d), { recursive: true });
  }
  writeFileSync(join(work, ".tovan/recipes/zz-deploy-7c.yaml"), recipe("Deploys it"));
  // Same name further down the list: never listed.
  writeFileSync(join(work, ".agents/recipes/zz-deploy-7c.json"), JSON.stringify({ version: "1.0.0", title: "T", description: "second", instructions: "x" }));
  writeFileSync(join(work, ".agents/agents/reviewer.md"),
    "# title line\n---\nname: zz-reviewer-7c\nmodel: gpt-4o\n---\nReview the diff.\n---\nkeep this\n");
  writeFileSync(join(work, ".claude/agents/empty.md"), "---\nname: zz-empty-7c\ndescription: nothing\n---\n\n");
  writeFileSync(join(work, ".claude/agents/nameless.md"), "---\ndescription: no name\n---\nbody\n");
  writeFileSync(join(work, ".claude/agents/plain.md"), "no front matter at all\n");
  return work;
}

const ours = (a) => a.agents.filter((m) => m.name.startsWith("zz-"));

await onBothTransports("agent mentions", {}, async (ctx, { root }) => {
  const work = project(root);
  const expected = [
    { name: "zz-deploy-7c", description: "Deploys it", sourceType: "recipe", sourcePath: join(work, ".tovan/recipes/zz-deploy-7c.yaml"), mention: "@zz-deploy-7c" },
    { name: "zz-reviewer-7c", description: "Agent (gpt-4o)", sourceType: "agent", sourcePath: join(work, ".agents/agents/reviewer.md"), mention: "@zz-reviewer-7c" },
  ];
  const { sessionId } = await ctx.request("session/new", { cwd: work, mcpServers: [] });
  await runSteps(ctx, [
    [M, { cwd: work }, (a) => assert.deepEqual(ours(a), expected)],
    [M, { cwd: `  ${work}  ` }, (a) => assert.deepEqual(ours(a), expected)],
    // The session's folder stands in for a missing or blank cwd.
    [M, { sessionId, cwd: " " }, (a) => assert.deepEqual(ours(a), expected)],
    [M, { sessionId: "no-such-session", cwd: work }, { code: -32002, data: "Session not found: no-such-session" }],
    [M, {}, { code: -32602, data: "Either cwd or sessionId is required" }],
    [M, { sessionId: " ", cwd: null }, { code: -32602, data: "Either cwd or sessionId is required" }],
    [M, { cwd: 3 }, { code: -32602, data: (d) => d.startsWith("invalid type: integer `3`") }],
    // By position the folder comes first, then the session.
    [M, [work], (a) => assert.deepEqual(ours(a), expected)],
    [M, [" ", sessionId], (a) => assert.deepEqual(ours(a), expected)],
    [M, [null, null], { code: -32602, data: "Either cwd or sessionId is required" }],
  ]);
});

// TOVAN_RECIPE_PATH names its folders separated by ";" (empty pieces name none); its
// recipes come after the project's, and ":" separates nothing.
const libs = tempFolder("tovan-recipe-path-");
process.on("exit", () => rmSync(libs, { recursive: true, force: true }));
for (const [folder, name] of [["one", "zz-path-one-7c"], ["two", "zz-path-two-7c"]]) {
  mkdirSync(join(libs, folder), { recursive: true });
  writeFileSync(join(libs, folder, `${name}.yaml`), recipe(`from ${folder}`));
}
const fromPath = (a) => ours(a).filter((m) => m.name.startsWith("zz-path-")).map((m) => m.description);

await onBothTransports("agent mentions from TOVAN_RECIPE_PATH", { env: { TOVAN_RECIPE_PATH: `${join(libs, "one")};;${join(libs, "two")};` } },
  async (ctx, { root }) => {
    const work = project(root);
    await runSteps(ctx, [[M, { cwd: work }, (a) => {
      assert.deepEqual(fromPath(a), ["from one", "from two"]);
      assert.deepEqual(ours(a)[0].name, "zz-deploy-7c");
    }]]);
  });

await onBothTransports("agent mentions: \":\" joins no folders", { env: { TOVAN_RECIPE_PATH: `${join(libs, "one")}:${join(libs, "two")}` } },
  async (ctx, { root }) => {
    await runSteps(ctx, [[M, { cwd: project(root) }, (a) => assert.deepEqual(fromPath(a), [])]]);
  });
