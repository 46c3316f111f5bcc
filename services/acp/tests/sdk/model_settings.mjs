// The model settings an ACP session's provider is used with come from the configured
// overrides, whichever way the session's agent is made (a new session, and the same
// session loaded by a second program). The program carries no model catalog yet, so no
// catalog limit joins them.
import assert from "node:assert/strict";

import { cleanupTovan, fakeOpenAI, initializeParams, providerEnv, run, startTovan, text, withClient } from "./harness.mjs";

const limitOf = (request) => request.max_completion_tokens ?? request.max_tokens;

await run("model settings of a session", async (cleanup) => {
  // [what, extra environment, the output limit the provider is asked for]
  const cases = [
    // gpt-4o's catalogued output limit.
    ["nothing configured", {}, (n) => n === 16384],
    ["a configured limit wins", { TOVAN_MAX_TOKENS: "77" }, (n) => n === 77],
  ];
  for (const [what, extra, fits] of cases) {
    const fake = await fakeOpenAI();
    cleanup.push(fake.close);
    const first = startTovan({ env: providerEnv(fake, extra) });
    cleanupTovan(cleanup, first);
    let sessionId;
    await withClient(first, {}, async (ctx) => {
      await ctx.request("initialize", initializeParams());
      sessionId = (await ctx.request("session/new", { cwd: first.root, mcpServers: [] })).sessionId;
      await ctx.request("session/prompt", { sessionId, prompt: text("hello") });
      await ctx.request("quit", {});
    });
    const again = startTovan({ env: providerEnv(fake, extra), root: first.root });
    cleanupTovan(cleanup, again);
    await withClient(again, {}, async (ctx) => {
      await ctx.request("initialize", initializeParams());
      await ctx.request("session/load", { sessionId, cwd: first.root, mcpServers: [] });
      await ctx.request("session/prompt", { sessionId, prompt: text("again") });
      await ctx.request("quit", {});
    });
    const limits = fake.turns().map(limitOf);
    assert.equal(limits.length, 2, what);
    assert.ok(limits.every(fits), `${what}: ${JSON.stringify(limits)}`);
    assert.equal(limits[0], limits[1], what);
  }
});
