// How `tovan acp` starts and ends: a scheduler whose session store cannot open ends it
// before it serves, a quit in the middle of a turn still ends it with status 0 while
// its read of standard input is pending, and SIGTERM or SIGHUP at rest ends it and its
// extensions at once.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

import {
  cleanupTovan,
  deferred,
  exitWithin,
  fakeOpenAI,
  initializeParams,
  onlyAcpLines,
  peers,
  providerEnv,
  run,
  startTovan,
  tempFolder,
  until,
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

// The program's descendants, read from /proc: each process's children, thread by thread.
function descendants(pid) {
  const found = [];
  const visit = (p) => {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${p}/task`);
    } catch {
      return;
    }
    for (const task of tasks) {
      let children = "";
      try {
        children = readFileSync(`/proc/${p}/task/${task}/children`, "utf8");
      } catch {
        continue;
      }
      for (const child of children.split(" ").filter(Boolean).map(Number)) {
        found.push(child);
        visit(child);
      }
    }
  };
  visit(pid);
  return found;
}

// Gone, or dead and waiting for whoever adopted it to reap it.
function gone(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
  } catch {
    return true;
  }
}

const everything = {
  name: "everything",
  command: process.execPath,
  args: [resolve(peers, "node_modules/@modelcontextprotocol/server-everything/dist/index.js"), "stdio"],
  env: [],
};

// No turn runs: SIGTERM or SIGHUP ends the program at once, by that signal, and the
// extension it started ends with it.
for (const signal of ["SIGTERM", "SIGHUP"]) {
  await run(`${signal} at rest`, async (cleanup) => {
    const fake = await fakeOpenAI([]);
    cleanup.push(fake.close);
    const tovan = startTovan({ env: providerEnv(fake) });
    cleanupTovan(cleanup, tovan);
    let children = [];
    await withClient(tovan, {}, async (ctx) => {
      await ctx.request("initialize", initializeParams());
      await ctx.request("session/new", { cwd: tovan.root, mcpServers: [everything] });
      await until(() => {
        children = descendants(tovan.child.pid);
        return children.some((pid) => {
          try {
            return readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("server-everything");
          } catch {
            return false;
          }
        });
      }, "the extension's process");
      tovan.kill(signal);
      assert.equal(await exitWithin(tovan, 3000), signal, tovan.out.stderr);
    }).catch((e) => {
      if (!/connection closed/i.test(e.message)) throw e;
    });
    await until(() => children.every(gone), `the end of the program's children ${children.join(", ")}`, 5000);
  });
}
