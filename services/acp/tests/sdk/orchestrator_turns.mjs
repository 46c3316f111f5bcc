// The orchestrator inside a `tovan acp` session: the model lists the ACP sessions (its
// own), starts an agent in a folder and sends it a message, whose answer comes back as
// the tool result; the agent's session is stored beside the ACP one.
import assert from "node:assert/strict";
import { mkdirSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  cleanupTovan,
  fakeOpenAI,
  initializeParams,
  providerEnv,
  run,
  startTovan,
  tempFolder,
  text,
  textOf,
  toolResultsOf,
  withClient,
} from "./harness.mjs";

await run("an ACP session lists sessions, starts an agent and messages it", async (cleanup) => {
  const fake = await fakeOpenAI([]);
  cleanup.push(fake.close);
  let started;
  fake.reply = (request) => {
    const said = request.messages.filter((m) => m.role === "user").map(textOf).join("\n");
    if (said.includes("child task")) return { text: "child answer" };
    const results = toolResultsOf(request);
    const call = (name, args) => ({ toolCalls: [{ id: `c${results.length}`, name: `orchestrator__${name}`, arguments: args }] });
    switch (results.length) {
      case 0: return call("list_sessions", { session_type: "acp" });
      case 1: return call("start_agent", { working_dir: "sub", name: "helper" });
      case 2:
        started = results[1].match(/with ID: (\S+)/)?.[1];
        return call("send_message", { session_id: started, message: "child task" });
      default: return { text: "done" };
    }
  };
  // The orchestrator is off until the configuration turns it on.
  const root = tempFolder();
  mkdirSync(join(root, "config"));
  mkdirSync(join(root, "sub"));
  writeFileSync(join(root, "config", "config.yaml"),
    "extensions:\n  orchestrator: {enabled: true, type: platform, name: orchestrator}\n");
  const tovan = startTovan({ env: providerEnv(fake), root });
  cleanupTovan(cleanup, tovan);
  await withClient(tovan, {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());
    const { sessionId } = await ctx.request("session/new", { cwd: tovan.root, mcpServers: [] });
    await ctx.request("session/prompt", { sessionId, prompt: text("orchestrate") });

    const parent = fake.requests.filter((r) => !r.messages.some((m) => m.role === "user" && textOf(m).includes("child task")));
    assert.ok(parent[0].tools.some((t) => t.function.name === "orchestrator__start_agent"), "the session offers the orchestrator");
    const results = toolResultsOf(parent.at(-1));
    assert.equal(results.length, 3, JSON.stringify(results));
    assert.match(results[0], /^Showing 1 of 1 session\(s\):\n\n- \*\*/, results[0]);
    assert.ok(results[0].includes(`(${sessionId})`), results[0]);
    assert.match(started ?? "", /^\d{8}_\d+$/, results[1]);
    assert.equal(results[1], `Started agent session 'helper' with ID: ${started}\n\nUse send_message with this session_id to interact with it.`);
    assert.equal(results[2], `## Response from session ${started}\n\nchild answer`);

    // The started agent keeps its own session, in the folder it was given.
    const { sessions } = await ctx.request("session/list", {});
    const helper = sessions.find((s) => s.sessionId === started);
    assert.ok(helper, JSON.stringify(sessions));
    assert.equal(realpathSync(helper.cwd), realpathSync(join(tovan.root, "sub")));
    await ctx.request("quit", {});
  });
});
