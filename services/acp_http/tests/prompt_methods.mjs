// The prompt templates over both transports: listing, reading, a saved copy that the
// model then receives as its system prompt, the reset back to the built-in text, and
// names outside the catalogue refused.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";

import { onBothTransports, runSteps } from "./both_transports.mjs";
import { fakeOpenAI, systemOf } from "./serve_harness.mjs";

const P = "_tovan/unstable/config/prompts/";
const MARK = "You are the customised prompt marker 7f3a.";

const fake = await fakeOpenAI();
try {
  await onBothTransports("prompt templates", { env: { OPENAI_HOST: fake.url } }, async (ctx, { root }) => {
    let builtin;
    // A turn with the built-in text first: the copy saved after it must still win.
    const { sessionId } = await ctx.request("session/new", { cwd: root, mcpServers: [] });
    await ctx.request("session/prompt", { sessionId, prompt: [{ type: "text", text: "first" }] });
    assert.ok(!systemOf(fake.turns().at(-1)).includes(MARK));
    await runSteps(ctx, [
      [`${P}list`, {}, (a) => {
        const names = a.prompts.map((p) => p.name);
        assert.equal(names[0], "system.md");
        assert.ok(names.includes("compaction.md"));
        const system = a.prompts[0];
        assert.deepEqual(Object.keys(system), ["name", "description", "defaultContent", "isCustomized"]);
        assert.equal(system.description, "Main system prompt that defines tovan's personality and behavior");
        assert.equal(system.isCustomized, false);
        builtin = system.defaultContent;
        assert.ok(builtin.length > 0);
      }],
      [`${P}save`, { name: "system.md", content: MARK }, { message: "Saved prompt: system.md" }],
      [`${P}get`, { name: "system.md" }, (a) => {
        assert.deepEqual(Object.keys(a), ["name", "content", "defaultContent", "isCustomized"]);
        assert.equal(a.content, MARK);
        assert.equal(a.defaultContent, builtin);
        assert.equal(a.isCustomized, true);
      }],
      [`${P}list`, {}, (a) => assert.equal(a.prompts[0].userContent, MARK)],
      [`${P}save`, { name: "../config.yaml", content: "x" }, { code: -32602, data: "Prompt template '../config.yaml' not found" }],
      [`${P}save`, { name: "unknown.md", content: "x" }, { code: -32602, data: "Prompt template 'unknown.md' not found" }],
      [`${P}get`, { name: "unknown.md" }, { code: -32602, data: "Prompt template 'unknown.md' not found" }],
      [`${P}reset`, { name: "unknown.md" }, { code: -32602, data: "Prompt template 'unknown.md' not found" }],
      [`${P}save`, { name: "system.md" }, { code: -32602, data: (d) => d.startsWith("missing field `content`") }],
    ]);
    assert.ok(!existsSync(join(root, "config", "prompts", "unknown.md")));

    // The next turn's system prompt is the user's copy.
    const before = fake.turns().length;
    await ctx.request("session/prompt", { sessionId, prompt: [{ type: "text", text: "hello" }] });
    assert.ok(systemOf(fake.turns().at(-1)).includes(MARK), "the saved prompt reaches the model");
    assert.ok(fake.turns().length > before);

    await runSteps(ctx, [
      [`${P}reset`, { name: "system.md" }, { message: "Reset prompt to default: system.md" }],
      [`${P}reset`, { name: "system.md" }, { message: "Reset prompt to default: system.md" }],
      [`${P}get`, { name: "system.md" }, (a) => {
        assert.equal(a.isCustomized, false);
        assert.equal(a.content, builtin);
      }],
    ]);
    await ctx.request("session/prompt", { sessionId, prompt: [{ type: "text", text: "again" }] });
    assert.ok(!systemOf(fake.turns().at(-1)).includes(MARK), "after the reset the built-in prompt is used");
  });
} finally {
  await fake.close();
}
