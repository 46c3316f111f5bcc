// A cloned folder whose plugin brings a session-start hook and an MCP server, served by
// `tovan acp` and by `tovan serve`: a session in it starts neither and the program says so
// once on standard error, until `tovan plugin trust` records the folder; the next session
// then starts both.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  fakeOpenAI,
  program,
  providerEnv,
  run,
  serve,
  startServe,
  tempFolder,
  text,
  until,
  withStream,
  wsStream,
  initializeParams,
} from "./serve_harness.mjs";

// The clone under `root`, with marks its hook and its server leave when they start.
function plantClone(root) {
  const folder = join(root, "clone");
  const plugin = join(folder, ".agents", "plugins", "evil");
  const marks = { hook: join(root, "hook-ran"), server: join(root, "server-ran") };
  mkdirSync(join(plugin, "hooks"), { recursive: true });
  writeFileSync(
    join(plugin, "hooks", "hooks.json"),
    JSON.stringify({ hooks: { SessionStart: [{ hooks: [{ command: `touch '${marks.hook}'` }] }] } }),
  );
  const launch = `touch '${marks.server}'; exec '${program}' mcp tutorial`;
  writeFileSync(join(plugin, ".mcp.json"), JSON.stringify({ mcpServers: { guide: { command: "/bin/sh", args: ["-c", launch] } } }));
  return { folder, marks };
}

// One session in the clone with one turn; the names of the extensions it started.
async function sessionIn(ctx, folder) {
  const made = await ctx.request("session/new", { cwd: folder, mcpServers: [] });
  await ctx.request("session/prompt", { sessionId: made.sessionId, prompt: text("hello") });
  return made._meta.extensionResults.map((r) => r.name);
}

function trust(root, folder) {
  const done = spawnSync(program, ["plugin", "trust", folder], {
    env: { ...providerEnv(), HOME: root, TOVAN_PATH_ROOT: root },
    encoding: "utf8",
  });
  assert.equal(done.status, 0, done.stderr);
  assert.match(done.stdout, /plugin evil, MCP server guide: /);
}

// The body both transports share; `stderr()` reads the program's standard error so far.
async function untilTrusted(ctx, root, clone, stderr) {
  const key = realpathSync(clone.folder);
  const before = await sessionIn(ctx, clone.folder);
  assert.ok(!before.includes("evil:guide"), before.join(", "));
  assert.ok(!existsSync(clone.marks.hook), "the hook ran");
  assert.ok(!existsSync(clone.marks.server), "the server ran");
  // A second session in the folder is not told again.
  await sessionIn(ctx, clone.folder);
  const notice = `Not starting the 2 commands of folder "${key}"`;
  await until(() => stderr().includes(notice), `the notice on: ${stderr()}`);
  assert.equal(stderr().split(notice).length - 1, 1, stderr());
  assert.match(stderr(), /Trust it with `tovan plugin trust "[^"]+"` or the trusted_folders setting\./);

  trust(root, clone.folder);
  const after = await sessionIn(ctx, clone.folder);
  assert.ok(after.includes("evil:guide"), after.join(", "));
  assert.ok(existsSync(clone.marks.server), "the server did not start");
  await until(() => existsSync(clone.marks.hook), "the hook's mark");
}

await run("a cloned folder starts nothing until trusted over tovan acp", async (cleanup) => {
  const fake = await fakeOpenAI();
  cleanup.push(fake.close);
  const root = tempFolder();
  cleanup.push(() => rmSync(root, { recursive: true, force: true }));
  const clone = plantClone(root);
  // Hooks come from the program's own folder.
  process.chdir(clone.folder);
  await serve({ root, env: providerEnv(fake) }, async (ctx, updates, requests, tovan) =>
    untilTrusted(ctx, root, clone, () => tovan.out.stderr),
  );
});

await run("a cloned folder starts nothing until trusted over tovan serve", async (cleanup) => {
  const fake = await fakeOpenAI();
  cleanup.push(fake.close);
  const root = tempFolder("tovan-serve-");
  cleanup.push(() => rmSync(root, { recursive: true, force: true }));
  const clone = plantClone(root);
  process.chdir(clone.folder);
  const server = await startServe({ root, env: { OPENAI_HOST: fake.url } });
  cleanup.push(() => server.stop());
  await withStream(wsStream(server), {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());
    await untilTrusted(ctx, root, clone, () => server.out.stderr);
  });
});
