// `tovan serve --enable-scheduler` runs the jobs of `schedule.json` from its start, before
// any client connects; without the flag nothing fires, and a scheduler that cannot start
// is logged while the server goes on serving.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { checkedRun, fakeOpenAI, logText, program, providerEnv, run, send, startServe, tempFolder, until } from "./serve_harness.mjs";

const RECIPE = "title: tick\ndescription: a scheduled greeting\nprompt: say hi\n";

function schedule(root, env, ...args) {
  const r = checkedRun(
    spawnSync(program, ["schedule", ...args], { env: { ...env, TOVAN_PATH_ROOT: root }, cwd: root, encoding: "utf8" }),
    "tovan schedule",
  );
  return { code: r.status, stdout: r.stdout, stderr: r.stderr };
}

const answeredSessions = (root, env, id) =>
  schedule(root, env, "sessions", "--schedule-id", id)
    .stdout.split("\n")
    .filter((l) => l.startsWith("  - Session ID: ") && l.includes("Messages: 2"));

async function served(cleanup, options) {
  const server = await startServe(options);
  cleanup.push(async () => {
    await server.stop();
    rmSync(server.root, { recursive: true, force: true });
  });
  return server;
}

await run("serve: a scheduled job fires with no client connected", async (cleanup) => {
  const fake = await fakeOpenAI([], { title: "title" });
  cleanup.push(fake.close);
  fake.reply = () => ({ text: "hi from the loopback" });
  const root = tempFolder("tovan-serve-");
  const env = { OPENAI_HOST: fake.url };
  const commandEnv = providerEnv(fake);
  writeFileSync(join(root, "tick.yaml"), RECIPE);
  const added = schedule(root, commandEnv, "add", "--schedule-id", "tick", "--cron", "*/2 * * * * *", "--recipe-source", "tick.yaml");
  assert.equal(added.code, 0, added.stderr);

  await served(cleanup, { root, env, args: ["--enable-scheduler"] });
  const lines = await until(() => {
    const found = answeredSessions(root, commandEnv, "tick");
    return found.length ? found : null;
  }, "a session of the job", 60000);
  assert.match(lines[0], /Description: "Scheduled job: tick", Schedule ID: "tick"$/);
  assert.ok(fake.turns().some((t) => t.messages.some((m) => m.role === "user" && JSON.stringify(m.content).includes("say hi"))));
  assert.doesNotMatch(logText(root), /Scheduler failed to start/);
});

await run("serve: a scheduler that cannot start is logged and serving goes on", async (cleanup) => {
  const root = tempFolder("tovan-serve-");
  // A file where the session store's folder goes: the scheduler has nowhere to keep its runs.
  mkdirSync(join(root, "data"), { recursive: true });
  writeFileSync(join(root, "data", "sessions"), "not a folder\n");
  const server = await served(cleanup, { root, args: ["--enable-scheduler"] });
  assert.equal((await send(server, { path: "/health" })).status, 200);
  await until(() => logText(root).includes("Scheduler failed to start; scheduled jobs will not run until a client connects: "),
    "the scheduler warning");
});
