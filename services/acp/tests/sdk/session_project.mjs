// A session made for a project tells the model about it: the project file of the data
// folder reaches the system prompt of the session's first model request, on the reply
// loop and on the state machine alike; a session without one, or with a project that
// is not there, leaves the prompt without it.
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import assert from "node:assert/strict";

import { fakeOpenAI, providerEnv, run, serve, systemOf, tempFolder, text } from "./harness.mjs";

for (const machine of ["0", "1"]) {
  await run(`ACP session project (TOVAN_STATE_MACHINE=${machine})`, async (cleanup) => {
    const root = tempFolder("tovan-acp-project-");
    cleanup.push(() => rmSync(root, { recursive: true, force: true }));
    mkdirSync(join(root, "data", "projects"), { recursive: true });
    writeFileSync(join(root, "data", "projects", "shop.md"), "---\ndescription: The web shop\n---\nUse pnpm, never npm.\n");
    // A key other than name or description given twice keeps its last value; the file still reads.
    writeFileSync(
      join(root, "data", "projects", "twice.md"),
      "---\ndescription: The web shop\nworkingDirs: [/a]\nworkingDirs: [/b]\n---\nUse pnpm, never npm.\n",
    );
    const fake = await fakeOpenAI();
    cleanup.push(fake.close);
    const env = providerEnv(fake, { TOVAN_STATE_MACHINE: machine });

    await serve({ root, env }, async (ctx) => {
      // [the session's _meta, whether its first request names the project]
      const cases = [
        [{ projectId: "shop" }, true],
        [{}, false],
        [{ projectId: "gone" }, false],
        [{ projectId: "twice" }, true],
      ];
      for (const [meta, named] of cases) {
        const section = `# Project: ${meta.projectId ?? "shop"}\n\nThe web shop\n\nUse pnpm, never npm.`;
        const { sessionId } = await ctx.request("session/new", { cwd: root, mcpServers: [], _meta: meta });
        const asked = fake.turns().length;
        const answer = await ctx.request("session/prompt", { sessionId, prompt: text("what do we use?") });
        assert.equal(answer.stopReason, "end_turn");
        const first = fake.turns()[asked];
        assert.ok(first, "the model was not asked");
        const system = systemOf(first);
        assert.equal(system.includes(section), named, `${JSON.stringify(meta)}: ${system.slice(-400)}`);
        assert.equal(system.includes("# Project:"), named, JSON.stringify(meta));
      }
    });
  });
}
