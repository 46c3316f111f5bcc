// The load, cancel, option and mode routes of `tovan acp`, read off the wire: what each
// answers, what it sends before its answer, what it logs, and the messages it leaves to
// others (a request named like the cancel notification, a method in other letter case).
import assert from "node:assert/strict";

import {
  cleanupTovan, deferred, fakeOpenAI, initializeParams, logRecords as logLines, onlyAcpLines, providerEnv, rejectsWith,
  run, startTovan, text, until, withClient,
} from "./harness.mjs";

// Every log record the program wrote under `root` whose message is `message`.
const logRecords = (root, message) => logLines(root, message).filter((r) => JSON.stringify(r).includes(`"${message}"`));
const mentions = (record, text) => JSON.stringify(record).includes(text);

// The JSON-RPC messages the program wrote since `from` (an offset into its output).
const wire = (tovan, from) =>
  tovan.out.stdout
    .slice(from)
    .split("\n")
    .filter((l) => l.length)
    .map((l) => JSON.parse(l));
const answerAt = (messages) => messages.findIndex((m) => m.id !== undefined && ("result" in m || "error" in m) && !m.method);
const updatesOf = (messages, sessionId) =>
  messages.filter((m) => m.method === "session/update" && m.params.sessionId === sessionId);
const settle = () => new Promise((r) => setTimeout(r, 400));

await run("ACP SDK load, cancel, option and mode routes", async (cleanup) => {
  const held = deferred();
  const asked = deferred();
  const hold = () => {
    asked.resolve();
    return held.promise.then(() => ({ text: "late" }));
  };
  const fake = await fakeOpenAI([], { models: ["gpt-4o", "gpt-4o-mini"] });
  cleanup.push(fake.close);
  cleanup.push(() => held.resolve());
  const tovan = startTovan({ env: providerEnv(fake) });
  cleanupTovan(cleanup, tovan);
  await withClient(tovan, {}, async (ctx, updates) => {
    await ctx.request("initialize", initializeParams());
    const { sessionId } = await ctx.request("session/new", { cwd: tovan.root, mcpServers: [] });
    await ctx.request("session/prompt", { sessionId, prompt: text("first") });

    // The mode: its update on the wire before the empty answer; a bad word changes nothing.
    let from = tovan.out.stdout.length;
    assert.deepEqual(await ctx.request("session/set_mode", { sessionId, modeId: "approve" }), {});
    let sent = wire(tovan, from);
    const modeUpdate = sent.findIndex(
      (m) => m.method === "session/update" && m.params.update.sessionUpdate === "current_mode_update",
    );
    assert.ok(modeUpdate >= 0 && modeUpdate < answerAt(sent), JSON.stringify(sent));
    assert.equal(sent[modeUpdate].params.update.currentModeId, "approve");
    await rejectsWith(ctx.request("session/set_mode", { sessionId, modeId: "sometimes" }), -32602, "Invalid mode: sometimes");

    // A notification named like the mode request, a request named like the cancel
    // notification and a method in other letter case are no route's.
    from = tovan.out.stdout.length;
    await ctx.notify("session/set_mode", { sessionId, modeId: "chat" });
    await rejectsWith(ctx.request("session/cancel", { sessionId }), -32601);
    await rejectsWith(ctx.request("Session/Load", { sessionId, cwd: tovan.root, mcpServers: [] }), -32601);
    await settle();
    assert.equal(
      wire(tovan, from).filter((m) => m.method === "session/update" && m.params.update.sessionUpdate === "current_mode_update")
        .length,
      0,
    );

    // Option values: the boolean form is refused whatever the option, an unknown option by
    // its name; the mode as an option answers the four options after their update, and
    // lists no models.
    await rejectsWith(
      ctx.request("session/set_config_option", { sessionId, configId: "temperature", type: "boolean", value: true }),
      -32602,
      "Expected a value ID",
    );
    await rejectsWith(
      ctx.request("session/set_config_option", { sessionId, configId: "temperature", value: "hot" }),
      -32602,
      "Unsupported config option: temperature",
    );
    const listings = fake.listings.length;
    from = tovan.out.stdout.length;
    const changed = await ctx.request("session/set_config_option", { sessionId, configId: "mode", value: "smart_approve" });
    assert.deepEqual(changed.configOptions.map((o) => o.id).sort(), ["mode", "model", "provider", "thinking_effort"]);
    assert.equal(changed.configOptions.find((o) => o.id === "mode").currentValue, "smart_approve");
    sent = wire(tovan, from);
    const optionUpdate = sent.findIndex(
      (m) => m.method === "session/update" && m.params.update.sessionUpdate === "config_option_update",
    );
    assert.ok(optionUpdate >= 0 && optionUpdate < answerAt(sent), JSON.stringify(sent));
    await settle();
    assert.equal(fake.listings.length, listings, "a mode change lists no models");

    // Load: the history is replayed, then the answer goes out, then the session's setup
    // (its commands).
    from = tovan.out.stdout.length;
    const loaded = await ctx.request("session/load", { sessionId, cwd: tovan.root, mcpServers: [] });
    assert.equal(loaded.modes.currentModeId, "smart_approve");
    const isSetup = (m) =>
      m.method === "session/update" && m.params.sessionId === sessionId &&
      m.params.update.sessionUpdate === "available_commands_update";
    await until(() => wire(tovan, from).some(isSetup), "the setup notifications");
    sent = wire(tovan, from);
    const replayed = sent.findIndex((m) => m.method === "session/update" && m.params.update.sessionUpdate === "user_message_chunk");
    assert.ok(replayed >= 0 && replayed < answerAt(sent) && answerAt(sent) < sent.findIndex(isSetup), JSON.stringify(sent));

    // A failed load: its error as the answer, one error record, nothing sent for the id.
    from = tovan.out.stdout.length;
    const missing = "20200101_1";
    const failure = await ctx.request("session/load", { sessionId: missing, cwd: tovan.root, mcpServers: [] }).then(
      () => null,
      (e) => e,
    );
    assert.ok(failure && failure.code < 0, JSON.stringify(failure));
    const failed = await until(() => {
      const found = logRecords(tovan.root, "ACP load_session failed").filter((r) => mentions(r, missing));
      return found.length ? found : null;
    }, "the failed load's record");
    assert.equal(failed.length, 1);
    assert.ok(mentions(failed[0], "tovan::acp::server::dispatch") && mentions(failed[0], "ERROR"), JSON.stringify(failed[0]));
    await settle();
    assert.equal(updatesOf(wire(tovan, from), missing).length, 0);

    // Cancels: an unknown session is logged as such, an idle one is left alone, a running
    // turn is stopped and logged, and its prompt is answered by the prompt's own handler.
    await ctx.notify("session/cancel", { sessionId: "no-such-session" });
    await ctx.notify("session/cancel", { sessionId });
    await until(
      () => logRecords(tovan.root, "cancel request for unknown session").some((r) => mentions(r, "no-such-session")),
      "the unknown session's record",
    );
    await settle();
    assert.equal(logRecords(tovan.root, "cancel request for unknown session").filter((r) => mentions(r, sessionId)).length, 0);
    assert.equal(logRecords(tovan.root, "prompt cancelled").length, 0, "an idle session has nothing to cancel");
    await ctx.request("session/set_mode", { sessionId, modeId: "auto" });
    fake.push(hold);
    const turn = ctx.request("session/prompt", { sessionId, prompt: text("wait for me") });
    await asked.promise;
    await ctx.notify("session/cancel", { sessionId });
    assert.equal((await turn).stopReason, "cancelled");
    const cancelled = await until(() => {
      const found = logRecords(tovan.root, "prompt cancelled").filter((r) => mentions(r, sessionId));
      return found.length ? found : null;
    }, "the cancelled prompt's record");
    assert.ok(mentions(cancelled[0], "INFO") && mentions(cancelled[0], "tovan::acp::server"), JSON.stringify(cancelled[0]));
  });
  assert.ok(onlyAcpLines(tovan.out.stdout), tovan.out.stdout);
});
