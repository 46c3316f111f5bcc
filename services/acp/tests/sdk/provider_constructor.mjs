// Every provider of an ACP session is built by the server's one provider constructor:
// the session's own provider and model when a second program brings a stored session
// back without loading it, and a provider switch that names an unknown kind or one that
// cannot be configured, which fails with the registry's text and leaves the session's
// provider working.
import assert from "node:assert/strict";

import {
  cleanupTovan,
  fakeOpenAI,
  initializeParams,
  providerEnv,
  rejectsWith,
  run,
  startTovan,
  text,
  withClient,
} from "./harness.mjs";

await run("provider constructor", async (cleanup) => {
  const fake = await fakeOpenAI();
  cleanup.push(fake.close);
  const env = providerEnv(fake);
  delete env.ANTHROPIC_API_KEY;
  const first = startTovan({ env });
  cleanupTovan(cleanup, first);
  let sessionId;
  await withClient(first, {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());
    sessionId = (await ctx.request("session/new", { cwd: first.root, mcpServers: [] })).sessionId;
    await ctx.request("session/set_config_option", { sessionId, configId: "model", value: "gpt-4o-mini" });

    // [provider asked for, what the error data must hold]
    const refused = [
      ["no-such-provider", "no-such-provider"],
      ["anthropic", "ANTHROPIC_API_KEY"],
    ];
    for (const [name, holds] of refused) {
      await rejectsWith(
        ctx.request("session/set_config_option", { sessionId, configId: "provider", value: name }),
        -32603,
        (data) => typeof data === "string" && data.startsWith("Failed to recreate provider") && data.includes(holds),
      );
    }
    const answer = await ctx.request("session/prompt", { sessionId, prompt: text("hello") });
    assert.equal(answer.stopReason, "end_turn");
    // Closed here, it stays reachable for the next program.
    await ctx.request("session/close", { sessionId });
    await ctx.request("quit", {});
  });
  assert.equal(fake.turns().at(-1).model, "gpt-4o-mini", "the session's provider survives refused switches");

  // A second program whose configured model differs reaches the stored, closed session
  // without loading it; its provider is built again with the session's model.
  const again = startTovan({ env: { ...env, TOVAN_MODEL: "gpt-4o" }, root: first.root });
  cleanupTovan(cleanup, again);
  await withClient(again, {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());
    const answer = await ctx.request("session/prompt", { sessionId, prompt: text("again") });
    assert.equal(answer.stopReason, "end_turn");
    await ctx.request("quit", {});
  });
  const turns = fake.turns();
  assert.equal(turns.length, 2);
  assert.equal(turns[1].model, "gpt-4o-mini");
  assert.ok(JSON.stringify(turns[1].messages).includes("hello"), "the stored history goes with the session");
});
