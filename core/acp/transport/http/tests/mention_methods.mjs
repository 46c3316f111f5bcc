// The agents and recipes a prompt can mention, over both transports: recipe files and
// agent files of the project's folders, the first of a name winning, agents without
// instructions left out, and the refusals.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { onBothTransports, runSteps } from "./both_transports.mjs";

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
  ]);
});
