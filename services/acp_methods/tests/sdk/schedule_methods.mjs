// The schedule methods through the built program with --enable-scheduler, the same
// table over `tovan acp` (stdio) and `tovan serve` (WebSocket): create from a recipe,
// list, pause, unpause, update, run now against the loopback provider, the sessions of
// a job, inspect and kill of a running job, delete; a library recipe given a schedule;
// and every method refused without the scheduler.
import assert from "node:assert/strict";

import { deferred, onBothTransports, rejectsWith, until } from "../../../acp_http/tests/serve_harness.mjs";

const S = "_tovan/unstable/schedules/";
const recipe = { title: "tick", description: "a greeting", prompt: "say hi" };
const startsWith = (prefix) => (data) => typeof data === "string" && data.startsWith(prefix);
const NAME_RULE = "Schedule name must use only alphanumeric characters, hyphens, underscores, or spaces";

// [method, params, answer check or [code, data]]
const table = [
  ["create", { id: "  nightly  ", recipe, cron: "0 0 9 * * *" }, (a) =>
    a.job.id === "nightly" && a.job.source.endsWith("/scheduled_recipes/nightly.yaml") && a.job.cron === "0 0 9 * * *" &&
    a.job.currentlyRunning === false && a.job.paused === false && !("lastRun" in a.job)],
  ["create", { id: "nightly", recipe, cron: "0 0 9 * * *" }, [-32602, "Job ID already exists: nightly"]],
  ["create", { id: "four", recipe, cron: "1 2 3 4" }, [-32602, startsWith("Invalid cron expression: ")]],
  ["create", { id: "a.b", recipe, cron: "0 0 9 * * *" }, [-32602, NAME_RULE]],
  ["create", { id: "x", recipe: { title: "t", description: "d" }, cron: "0 0 9 * * *" },
    [-32602, (d) => typeof d === "string" && d.length > 0 && !d.startsWith("recipe: ")]],
  ["create", { id: "x", recipe: { title: 5, description: "d" }, cron: "0 0 9 * * *" }, [-32602, startsWith("invalid type: integer `5`")]],
  ["create", { id: "x", recipe }, [-32602, "missing field `cron`"]],
  ["list", {}, (a) => a.jobs.length === 1 && a.jobs[0].id === "nightly"],
  ["pause", { scheduleId: "nightly" }, (a) => JSON.stringify(a) === "{}"],
  ["list", {}, (a) => a.jobs[0].paused === true],
  ["unpause", { scheduleId: "nightly" }, (a) => JSON.stringify(a) === "{}"],
  ["update", { scheduleId: "nightly", cron: "0 30 9 * * *" }, (a) => a.job.cron === "0 30 9 * * *" && a.job.paused === false],
  ["update", { scheduleId: "nightly", cron: "nonsense" }, [-32602, startsWith("Invalid cron expression: ")]],
  ["update", { scheduleId: "nope", cron: "0 30 9 * * *" }, [-32002, (d) => d?.uri === "nope"]],
  ["pause", { scheduleId: "nope" }, [-32002, (d) => d?.uri === "nope"]],
  ["running-job/inspect", { jobId: "nightly" }, (a) => JSON.stringify(a) === '{"running":false}'],
  ["running-job/inspect", { jobId: "nope" }, [-32002, (d) => d?.uri === "nope"]],
  ["running-job/kill", { jobId: "nightly" }, [-32602, "Schedule 'nightly' is not running"]],
  ["sessions/list", { scheduleId: "nightly" }, [-32602, "missing field `limit`"]],
  ["sessions/list", { scheduleId: "never", limit: 5 }, (a) => a.sessions.length === 0],
  ["sessions/list", { scheduleId: "never", limit: 0 }, (a) => a.sessions.length === 0],
  ["sessions/list", ["never", 2], (a) => a.sessions.length === 0],
  ["sessions/list", ["never"], [-32602, startsWith("invalid length 1, expected struct ListScheduleSessionsRequest")]],
  ["sessions/list", { scheduleId: "a", limit: -1 }, [-32602, "invalid value: integer `-1`, expected usize"]],
  ["sessions/list", { scheduleId: "a", limit: 2.5 }, [-32602, "invalid type: floating point `2.5`, expected usize"]],
  ["sessions/list", { scheduleId: "a", limit: "3" }, [-32602, 'invalid type: string "3", expected usize']],
  ["sessions/list", { scheduleId: "a", limit: null }, [-32602, "invalid type: null, expected usize"]],
  ["running-job/kill", { scheduleId: "nightly" }, [-32602, "missing field `jobId`"]],
  ["create", { recipe }, [-32602, "missing field `id`"]],
  ["create", { id: "x", recipe: "tick", cron: "0 0 9 * * *" }, [-32602, startsWith("invalid type: string")]],
  ["create", ["listed", recipe], [-32602, startsWith("invalid length 2")]],
  ["create", ["listed", recipe, "0 0 9 * * *"], (a) => a.job.id === "listed" && a.job.cron === "0 0 9 * * *"],
  ["delete", ["listed"], (a) => JSON.stringify(a) === "{}"],
];

async function runTable(ctx, fake) {
  for (const [method, params, expect] of table) {
    const label = `${method} ${JSON.stringify(params)}`;
    if (Array.isArray(expect)) {
      await rejectsWith(ctx.request(S + method, params), expect[0], expect[1]).catch((e) => {
        throw new Error(`${label}: ${e.message}`);
      });
    } else {
      const answer = await ctx.request(S + method, params);
      assert.ok(expect(answer), `${label}: ${JSON.stringify(answer)}`);
    }
  }

  // Run now: the recipe's prompt reaches the provider, and the run's session is listed.
  fake.reply = () => ({ text: "hi from the loopback" });
  const ran = await ctx.request(S + "run-now", { scheduleId: "nightly" });
  assert.equal(ran.status, "completed");
  assert.ok(fake.requests.some((r) => JSON.stringify(r.messages ?? []).includes("say hi")));
  const { sessions } = await ctx.request(S + "sessions/list", { scheduleId: "nightly", limit: 5 });
  assert.deepEqual(sessions.map((s) => s.sessionId), [ran.sessionId]);
  assert.ok((await ctx.request(S + "list", {})).jobs[0].lastRun);

  // A run held at the provider is running until killed; its run-now then says cancelled.
  const held = deferred();
  const reached = deferred();
  fake.reply = () => (reached.resolve(), held.promise);
  const pending = ctx.request(S + "run-now", { scheduleId: "nightly" });
  await reached.promise;
  const seen = await ctx.request(S + "running-job/inspect", { jobId: "nightly" });
  assert.equal(seen.running, true);
  assert.match(seen.jobStartTime, /\+00:00$/);
  assert.equal(typeof seen.runningDurationSeconds, "number");
  await rejectsWith(ctx.request(S + "pause", { scheduleId: "nightly" }), -32602, "Cannot pause running schedule 'nightly'");
  assert.deepEqual(await ctx.request(S + "running-job/kill", { jobId: "nightly" }), {
    message: "Successfully killed running job 'nightly'",
  });
  assert.deepEqual(await pending, { status: "cancelled" });
  held.resolve({ text: "late" });
  assert.deepEqual(await ctx.request(S + "running-job/inspect", { jobId: "nightly" }), { running: false });

  // A library recipe scheduled by its id is listed with its cron.
  const saved = await ctx.request("_tovan/unstable/recipes/save", { recipe: { ...recipe, title: "Morning" } });
  assert.deepEqual(await ctx.request("_tovan/unstable/recipes/schedule", { id: saved.id, cron_schedule: "0 0 8 * * *" }), {});
  const listed = (await ctx.request("_tovan/unstable/recipes/list", {})).recipes.find((r) => r.id === saved.id);
  assert.equal(listed.schedule_cron, "0 0 8 * * *");
  const job = (await ctx.request(S + "list", {})).jobs.find((j) => j.source === saved.file_path);
  assert.ok(job, "the library recipe's job");
  assert.deepEqual(await ctx.request("_tovan/unstable/recipes/schedule", { id: saved.id }), {});
  assert.equal((await ctx.request(S + "list", {})).jobs.some((j) => j.source === saved.file_path), false);

  assert.deepEqual(await ctx.request(S + "delete", { scheduleId: "nightly" }), {});
  await rejectsWith(ctx.request(S + "delete", { scheduleId: "nightly" }), -32002, (d) => d?.uri === "nightly");
  assert.deepEqual(await ctx.request(S + "list", {}), { jobs: [] });
}

const withoutScheduler = [
  ["list", {}], ["sessions/list", { scheduleId: "a", limit: 1 }], ["create", { id: "a", recipe, cron: "0 0 9 * * *" }],
  ["update", { scheduleId: "a", cron: "0 0 9 * * *" }], ["pause", { scheduleId: "a" }], ["unpause", { scheduleId: "a" }],
  ["delete", { scheduleId: "a" }], ["run-now", { scheduleId: "a" }], ["running-job/kill", { jobId: "a" }],
  ["running-job/inspect", { jobId: "a" }],
];

async function refusedWithoutScheduler(ctx) {
  for (const [method, params] of withoutScheduler) {
    await rejectsWith(ctx.request(S + method, params), -32601, "Scheduled recipe execution is not enabled").catch((e) => {
      throw new Error(`${method}: ${e.message}`);
    });
  }
  // Params are read first.
  await rejectsWith(ctx.request(S + "pause", {}), -32602, "missing field `scheduleId`");
}

for (const scheduler of [true, false]) {
  await onBothTransports(
    "schedule methods",
    { args: scheduler ? ["--enable-scheduler"] : [], fake: [[], { title: "title" }], chdir: true },
    (ctx, { fake }) => (scheduler ? runTable(ctx, fake) : refusedWithoutScheduler(ctx)),
  );
}
