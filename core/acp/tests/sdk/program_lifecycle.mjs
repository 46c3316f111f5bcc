// How `tovan acp` starts and ends: a scheduler whose session store cannot open ends it
// before it serves, and a quit in the middle of a turn still ends it with status 0 while
// its read of standard input is pending.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  cleanupTovan,
  deferred,
  exitWithin,
  fakeOpenAI,
  initializeParams,
  onlyAcpLines,
  providerEnv,
  run,
  startTovan,
  tempFolder,
  withClient,
} from "./harness.mjs";

await run("--enable-scheduler", async (cleanup) => {
  const root = tempFolder();
  // A file where the session store's folder belongs: the scheduler's store cannot open.
  mkdirSync(join(root, "data"));
  writeFileSync(join(root, "data", "sessions"), "x");
  const tovan = startTovan({ args: ["--enable-scheduler"], root });
  cleanupTovan(cleanup, tovan, { status: 1 });
  assert.equal(await exitWithin(tovan, 10000), 1);
  assert.equal(tovan.out.stdout, "");
  assert.match(tovan.out.stderr, /^Error: Failed to start the scheduler: /);
  assert.doesNotMatch(tovan.out.stderr, /Error: Error:/);
});

await run("quit mid-turn", async (cleanup) => {
  const asked = deferred();
  // The provider never finishes the first answer.
  const fake = await fakeOpenAI([
    () => {
      asked.resolve();
      return new Promise(() => {});
    },
  ]);
  cleanup.push(fake.close);
  const tovan = startTovan({ env: providerEnv(fake) });
  cleanupTovan(cleanup, tovan);
  let code;
  // The client keeps its end of standard input open; the program's end of its output
  // closes the connection, which the client reports once the program is gone.
  await withClient(tovan, {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());
    const made = await ctx.request("session/new", { cwd: tovan.root, mcpServers: [] });
    const turn = ctx.request("session/prompt", { sessionId: made.sessionId, prompt: [{ type: "text", text: "hi" }] });
    turn.catch(() => {});
    await asked.promise;
    assert.deepEqual(await ctx.request("quit", {}), {});
    // The quit path takes at most about 3 seconds.
    code = await exitWithin(tovan, 6000);
  }).catch((e) => {
    if (!/connection closed/i.test(e.message)) throw e;
  });
  code ??= await exitWithin(tovan, 6000);
  assert.equal(code, 0, tovan.out.stderr);
  assert.ok(onlyAcpLines(tovan.out.stdout), tovan.out.stdout);
});
