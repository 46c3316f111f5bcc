// `tovan acp --enable-scheduler`: the jobs `tovan schedule` adds fire in the server and
// run against the loopback provider, a `schedule` command beside a firing server keeps
// the file whole, a server killed mid-run leaves a file the next command reads, and the
// model manages jobs through `manage_schedule` only where a scheduler runs.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  checkedRun,
  cleanupTovan,
  deferred,
  fakeOpenAI,
  initializeParams,
  program,
  providerEnv,
  run,
  startTovan,
  tempFolder,
  toolResultsOf,
  until,
  withClient,
} from "./harness.mjs";

const RECIPE = "title: tick\ndescription: a scheduled greeting\nprompt: say hi\n";

// `tovan schedule <args>` on the same root as the server.
function schedule(root, env, ...args) {
  const r = checkedRun(
    spawnSync(program, ["schedule", ...args], { env: { ...env, TOVAN_PATH_ROOT: root }, cwd: root, encoding: "utf8" }),
    "tovan schedule",
  );
  return { code: r.status, stdout: r.stdout, stderr: r.stderr };
}

function findFile(dir, name) {
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry);
    if (entry === name) return path;
    if (statSync(path).isDirectory()) {
      const found = findFile(path, name);
      if (found) return found;
    }
  }
  return null;
}

// Every file under the root whose text mentions `needle`, read whole.
function filesMentioning(dir, needle, out = []) {
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry);
    if (statSync(path).isDirectory()) filesMentioning(path, needle, out);
    else if (readFileSync(path, "utf8").includes(needle)) out.push(readFileSync(path, "utf8"));
  }
  return out;
}

const sessionsOf = (root, env, id) =>
  schedule(root, env, "sessions", "--schedule-id", id)
    .stdout.split("\n")
    .filter((l) => l.startsWith("  - Session ID: "));

async function withServer(cleanup, root, env, op) {
  const tovan = startTovan({ args: ["--enable-scheduler"], env, root });
  cleanupTovan(cleanup, tovan);
  await withClient(tovan, {}, async (ctx, updates) => {
    await ctx.request("initialize", initializeParams());
    await op(ctx, updates, tovan);
    await ctx.request("quit", {});
  });
}

await run("a job added by the command fires in the server", async (cleanup) => {
  const fake = await fakeOpenAI([], { title: "title" });
  cleanup.push(fake.close);
  fake.reply = () => ({ text: "hi from the loopback" });
  const root = tempFolder();
  const env = providerEnv(fake);
  writeFileSync(join(root, "tick.yaml"), RECIPE);
  const added = schedule(root, env, "add", "--schedule-id", "tick", "--cron", "*/2 * * * * *", "--recipe-source", "tick.yaml");
  assert.equal(added.code, 0, added.stderr);
  await withServer(cleanup, root, env, async () => {
    const lines = await until(() => {
      const found = sessionsOf(root, env, "tick").filter((l) => l.includes("Messages: 2"));
      return found.length ? found : null;
    }, "a session of the job", 60000);
    assert.match(lines[0], /Description: "Scheduled job: tick", Schedule ID: "tick"$/);
    assert.ok(fake.turns().some((t) => t.messages.some((m) => m.role === "user" && JSON.stringify(m.content).includes("say hi"))));
  });
});

await run("commands beside a firing server", async (cleanup) => {
  const fake = await fakeOpenAI([], { title: "title" });
  cleanup.push(fake.close);
  const root = tempFolder();
  const env = providerEnv(fake);
  writeFileSync(join(root, "tick.yaml"), RECIPE);
  assert.equal(schedule(root, env, "add", "--schedule-id", "tick", "--cron", "*/1 * * * * *", "--recipe-source", "tick.yaml").code, 0);
  await withServer(cleanup, root, env, async () => {
    await until(() => sessionsOf(root, env, "tick").length >= 1, "a first firing", 60000);
    for (let i = 0; i < 6; i++) {
      const add = schedule(root, env, "add", "--schedule-id", `extra-${i}`, "--cron", "0 0 9 * * *", "--recipe-source", "tick.yaml");
      assert.equal(add.code, 0, add.stderr);
      if (i > 0) {
        const removed = schedule(root, env, "remove", "--schedule-id", `extra-${i - 1}`);
        assert.equal(removed.code, 0, removed.stderr);
      }
    }
    // Let the server write a few more times over the commands' changes.
    const before = sessionsOf(root, env, "tick").length;
    await until(() => sessionsOf(root, env, "tick").length >= before + 2, "more firings", 60000);
  });
  const listed = schedule(root, env, "list").stdout;
  assert.deepEqual([...listed.matchAll(/^- ID: (.*)$/gm)].map((m) => m[1]), ["extra-5", "tick"], listed);
  const file = JSON.parse(readFileSync(findFile(root, "schedule.json"), "utf8"));
  assert.deepEqual(file.map((j) => j.id).sort(), ["extra-5", "tick"]);
  // Each due time of the job fired once.
  const dues = filesMentioning(root, "Cron task triggered for job 'tick'")
    .flatMap((text) => text.split("\n"))
    .filter((l) => l.includes("Cron task triggered for job 'tick'"))
    .map((l) => /"due":"([^"]+)"/.exec(l)?.[1]);
  assert.ok(dues.length >= 3, `${dues.length} firings`);
  assert.ok(dues.every(Boolean), "every firing names its due time");
  assert.equal(new Set(dues).size, dues.length, dues.join(" "));
});

await run("a server killed in the middle of a run", async (cleanup) => {
  const asked = deferred();
  const fake = await fakeOpenAI([], { title: "title" });
  cleanup.push(fake.close);
  fake.reply = () => {
    asked.resolve();
    return new Promise(() => {});  // the run never ends
  };
  const root = tempFolder();
  const env = providerEnv(fake);
  writeFileSync(join(root, "tick.yaml"), RECIPE);
  assert.equal(schedule(root, env, "add", "--schedule-id", "tick", "--cron", "*/2 * * * * *", "--recipe-source", "tick.yaml").code, 0);
  const tovan = startTovan({ args: ["--enable-scheduler"], env, root });
  cleanupTovan(cleanup, tovan);
  await withClient(tovan, {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());
    await asked.promise;
    const path = findFile(root, "schedule.json");
    await until(() => JSON.parse(readFileSync(path, "utf8"))[0].currently_running, "the running mark", 10000);
    tovan.kill("SIGKILL");
    await tovan.exited;
  }).catch((e) => {
    if (!/connection closed/i.test(e.message)) throw e;
  });
  await tovan.exited;
  const stored = JSON.parse(readFileSync(findFile(root, "schedule.json"), "utf8"));
  assert.equal(stored.length, 1);
  const listed = schedule(root, env, "list");
  assert.equal(listed.code, 0, listed.stderr);
  assert.match(listed.stdout, /^- ID: tick\n  Status: ⏹️  IDLE\n/m);
  assert.doesNotMatch(listed.stdout, /Last Run: Never/);
  assert.equal(sessionsOf(root, env, "tick").length, 1);
});

const call = (id, args) => ({ toolCalls: [{ id, name: "scheduler__manage_schedule", arguments: args }] });

await run("the model manages jobs through manage_schedule", async (cleanup) => {
  const root = tempFolder();
  const recipe = join(root, "nightly.yaml");
  writeFileSync(recipe, RECIPE);
  const fake = await fakeOpenAI([], { title: "title" });
  cleanup.push(fake.close);
  const env = providerEnv(fake);
  const results = [];
  let step = 0;
  let jobId;
  fake.reply = (body) => {
    const last = body.messages.at(-1);
    if (last.role === "tool") {
      results.push(toolResultsOf(body).at(-1));
      return { text: "done" };
    }
    step += 1;
    if (step === 1) return call("c1", { action: "create", recipe_path: recipe, cron_expression: "0 0 9 * * *" });
    if (step === 2) return call("c2", { action: "list" });
    if (step === 3) return call("c3", { action: "pause", job_id: jobId });
    if (step === 4) return call("c4", { action: "unpause", job_id: jobId });
    if (step === 5) return call("c5", { action: "delete", job_id: jobId });
    if (step === 6) return call("c6", { action: "pause" });
    if (step === 7) return call("c7", { action: "create", recipe_path: recipe, cron_expression: "0 9 *" });
    return call("c8", { action: "create", recipe_path: recipe, cron_expression: "61 * * * * *" });
  };
  await withServer(cleanup, root, env, async (ctx) => {
    const made = await ctx.request("session/new", { cwd: root, mcpServers: [] });
    const offered = () => fake.turns().at(-1).tools.map((t) => t.function.name);
    for (let i = 1; i <= 8; i++) {
      await ctx.request("session/prompt", { sessionId: made.sessionId, prompt: [{ type: "text", text: `step ${i}` }] });
      if (i === 1) {
        assert.ok(offered().includes("scheduler__manage_schedule"), offered().join(", "));
        jobId = /job '(agent_created_[0-9a-f-]{36})'/.exec(results[0])?.[1];
        assert.ok(jobId, results[0]);
      }
    }
  });
  assert.match(results[0], new RegExp(`^Successfully created scheduled job '${jobId}' for recipe '${recipe.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}' with cron expression '0 0 9 \\* \\* \\*' in background mode$`));
  assert.ok(results[1].startsWith("Scheduled Jobs:\n[\n  {\n    \"id\": \"" + jobId + "\","), results[1]);
  assert.equal(results[2], `Successfully paused job '${jobId}'`);
  assert.equal(results[3], `Successfully unpaused job '${jobId}'`);
  assert.equal(results[4], `Successfully removed schedule for job '${jobId}'`);
  assert.equal(results[5], "-32603: Missing 'job_id' parameter");
  // Expressions the scheduler refuses come back as the tool's error, and no job is made.
  assert.equal(results[6], "-32603: Failed to create job: Invalid cron string: Invalid cron expression '0 9 *': expected 5 or 6 fields, got 3");
  assert.equal(results[7], "-32603: Failed to create job: Invalid cron string: ParseSchedule");
  // The job's recipe copy stays; the job is gone from the file.
  assert.equal(JSON.parse(readFileSync(findFile(root, "schedule.json"), "utf8")).length, 0);
  assert.ok(existsSync(join(findFile(root, "scheduled_recipes"), `${jobId}.yaml`)));
});

await run("no manage_schedule without a scheduler or without the extension", async (cleanup) => {
  const cases = [
    ["no scheduler", [], null],
    ["extension disabled", ["--enable-scheduler"], "extensions:\n  scheduler:\n    enabled: false\n    type: platform\n    name: scheduler\n    description: Create and manage scheduled recipe execution\n    display_name: Scheduler\n    bundled: true\n"],
  ];
  for (const [what, args, yaml] of cases) {
    const fake = await fakeOpenAI([], { title: "title" });
    cleanup.push(fake.close);
    const root = tempFolder();
    if (yaml) {
      const config = join(root, "config");
      spawnSync("mkdir", ["-p", config]);
      writeFileSync(join(config, "config.yaml"), yaml);
    }
    const tovan = startTovan({ args, env: providerEnv(fake), root });
    cleanupTovan(cleanup, tovan);
    await withClient(tovan, {}, async (ctx) => {
      await ctx.request("initialize", initializeParams());
      const made = await ctx.request("session/new", { cwd: root, mcpServers: [] });
      await ctx.request("session/prompt", { sessionId: made.sessionId, prompt: [{ type: "text", text: "hi" }] });
      const offered = fake.turns().at(-1).tools.map((t) => t.function.name);
      assert.ok(offered.length > 0 && !offered.some((n) => n.endsWith("manage_schedule")), `${what}: ${offered.join(", ")}`);
      await ctx.request("quit", {});
    });
  }
});
