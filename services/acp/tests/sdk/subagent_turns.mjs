// A background delegation across two prompts of one `tovan acp` session: the first turn
// starts the task, the next turn's context summarises it, and load collects its answer.
import assert from "node:assert/strict";

import {
  cleanupTovan,
  fakeOpenAI,
  initializeParams,
  providerEnv,
  run,
  startTovan,
  systemOf,
  text,
  textOf,
  until,
  withClient,
} from "./harness.mjs";

await run("background delegation summarised on the next turn", async (cleanup) => {
  const fake = await fakeOpenAI([]);
  cleanup.push(fake.close);
  const parentTurns = [];
  let taskId;
  fake.reply = (request) => {
    const last = request.messages.at(-1);
    if (systemOf(request).includes("You are a specialized subagent")) {
      if (last.role !== "tool") return { toolCalls: [{ id: "s1", name: "shell", arguments: { command: "echo sub-ran" } }] };
      return { text: textOf(last).includes("sub-ran") ? "three files counted" : "no output" };
    }
    parentTurns.push(request);
    if (last.role === "tool") {
      const started = textOf(last).match(/^Task (\S+) started in background/);
      if (started) taskId = started[1];
      return { text: "noted" };
    }
    // The user's latest words, with the turn context that may follow them.
    const lastAssistant = request.messages.findLastIndex((m) => m.role === "assistant");
    const said = request.messages.slice(lastAssistant + 1).map(textOf).join("\n");
    if (said.includes("start it")) return { toolCalls: [{ id: "c1", name: "delegate", arguments: { instructions: "count the files", async: true } }] };
    if (said.includes("collect it")) return { toolCalls: [{ id: "c2", name: "load", arguments: { source: taskId } }] };
    return { text: "ok" };
  };
  const tovan = startTovan({ env: providerEnv(fake) });
  cleanupTovan(cleanup, tovan);
  await withClient(tovan, {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());
    const { sessionId } = await ctx.request("session/new", { cwd: tovan.root, mcpServers: [] });
    await ctx.request("session/prompt", { sessionId, prompt: text("start it") });
    assert.match(taskId ?? "", /^\d{8}_\d+$/);

    // Wait until the subagent has been answered; the task counts as finished once the
    // program has read that answer, which under load can come after the next turn starts,
    // so the next turns are asked until one shows it.
    await until(() => fake.requests.some((r) => systemOf(r).includes("specialized subagent") && r.messages.at(-1).role === "tool"), "the subagent's answer");
    const finished = new RegExp(`Background tasks:\\n\u2022 ${taskId}: "count the files" - completed in \\d+s \\(2 turns\\) - use load\\("${taskId}"\\) to get result`);
    let context = "";
    for (let i = 0; i < 40 && !finished.test(context); i++) {
      if (i > 0) await new Promise((r) => setTimeout(r, 250));
      await ctx.request("session/prompt", { sessionId, prompt: text("how is it going") });
      context = parentTurns.at(-1).messages.map(textOf).join("\n");
    }
    assert.match(context, finished, context);

    await ctx.request("session/prompt", { sessionId, prompt: text("collect it") });
    const report = textOf(parentTurns.at(-1).messages.at(-1));
    assert.ok(report.startsWith(`# Background Task Result: ${taskId}\n\n**Task:** count the files\n**Status:** \u2713 Completed\n`), report);
    assert.ok(report.endsWith("## Output\n\nthree files counted"), report);
    await ctx.request("quit", {});
  });
});
