// Drives the server program with the ACP SDK's client through the life of stored
// sessions: option switches that reach the provider, the refreshed model list, the
// system prompt, rename, project, archive, working folder, export and import, fork,
// truncation, delete, close and load, a second process loading the same folder with a
// replay tail, and tool confirmations left waiting by a killed process: asked again on
// load and the turn resumed, refused for a closed session or one whose resumed turn
// still runs, and no longer asked once a later prompt came.
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import assert from "node:assert/strict";
import { DatabaseSync } from "node:sqlite";

import {
  fakeOpenAI, providerEnv, rejectsWith, run, serve, systemOf, tempFolder, toolResultsOf, until,
} from "./harness.mjs";

const custom = (name) => `_tovan/unstable/session/${name}`;
const option = (options, id) => options.find((o) => o.id === id);
// The shell tool the request offers.
const shellTool = (chat) => {
  const names = (chat.tools ?? []).map((t) => t.function.name);
  const name = names.find((n) => n === "shell" || n.endsWith("__shell"));
  if (!name) throw new Error(`no shell tool among ${names.join(", ")}`);
  return name;
};
// The active runs the session's updates announced, in order (null: the run ended).
const announcedRuns = (updates) =>
  updates.all
    .filter((u) => u.update.sessionUpdate === "session_info_update" && u.update._meta?.tovan)
    .map((u) => u.update._meta.tovan.activeRunId);
// A session's stored messages in their stored order, without their row identities.
const storedMessages = (root, id) => {
  const db = new DatabaseSync(join(root, "data", "sessions", "sessions.db"), { readOnly: true });
  const rows = db
    .prepare("SELECT role, content_json, metadata_json, created_timestamp FROM messages WHERE session_id = ? ORDER BY id")
    .all(id)
    .map((r) => ({ ...r }));
  db.close();
  return rows;
};
// No file system or terminal of the client: the developer tools run on their own.
const clientCapabilities = {};

await run("ACP SDK session handlers", async (cleanup) => {
  const root = tempFolder("tovan-acp-sessions-");
  cleanup.push(() => rmSync(root, { recursive: true, force: true }));
  const work = join(root, "work");
  const moved = join(root, "moved");
  mkdirSync(work);
  mkdirSync(moved);
  const fake = await fakeOpenAI([], { models: ["gpt-4o", "gpt-4o-mini"] });
  cleanup.push(fake.close);
  fake.reply = () => ({ text: "All fine." });
  const env = providerEnv(fake);
  const at = { root, env, clientCapabilities };

  let sessionId;
  await serve(at, async (ctx, updates) => {
    const made = await ctx.request("session/new", { cwd: work, mcpServers: [] });
    sessionId = made.sessionId;
    assert.equal(option(made.configOptions, "model").currentValue, "gpt-4o");
    // The models reach the client as the model option's choices only.
    assert.equal(made.models, undefined);

    const turn = await ctx.request("session/prompt", { sessionId, prompt: [{ type: "text", text: "first question" }] });
    assert.equal(turn.stopReason, "end_turn");
    assert.equal(updates.text(sessionId, "agent_message_chunk"), "All fine.");
    const stockPrompt = systemOf(fake.last());
    assert.ok(stockPrompt.length > 100);

    // A provider switch refreshes that provider's models; the client hears the new list.
    const switched = await ctx.request("session/set_config_option", { sessionId, configId: "provider", value: "openai" });
    assert.equal(option(switched.configOptions, "provider").currentValue, "openai");
    const refreshed = await until(
      () =>
        updates.all.find(
          (u) =>
            u.update.sessionUpdate === "config_option_update" &&
            option(u.update.configOptions, "model").options.some((o) => o.value === "gpt-4o-mini"),
        ),
      "the refreshed model list",
    );
    assert.deepEqual(
      option(refreshed.update.configOptions, "model").options.map((o) => o.value),
      // Newest first by the catalogue's release dates.
      ["gpt-4o-mini", "gpt-4o"],
    );
    assert.ok(fake.listings.length >= 1);

    // The model switch reaches the next request.
    const model = await ctx.request("session/set_config_option", { sessionId, configId: "model", value: "gpt-4o-mini" });
    assert.equal(option(model.configOptions, "model").currentValue, "gpt-4o-mini");
    await ctx.request("session/prompt", { sessionId, prompt: [{ type: "text", text: "second question" }] });
    assert.equal(fake.last().model, "gpt-4o-mini");
    await rejectsWith(
      ctx.request("session/set_config_option", { sessionId, configId: "Model", value: "x" }),
      -32602,
      "Unsupported config option: Model",
    );

    // The thinking effort of a reasoning model reaches the request; a word that is no
    // effort changes nothing.
    const thinker = (await ctx.request("session/new", { cwd: work, mcpServers: [] })).sessionId;
    await ctx.request("session/set_config_option", { sessionId: thinker, configId: "model", value: "o3" });
    const effort = await ctx.request("session/set_config_option", { sessionId: thinker, configId: "thinking_effort", value: "HIGH" });
    assert.equal(option(effort.configOptions, "thinking_effort").currentValue, "high");
    await rejectsWith(
      ctx.request("session/set_config_option", { sessionId: thinker, configId: "thinking_effort", value: "lots" }),
      -32603,
      "Failed to update thinking effort: Invalid thinking effort: lots",
    );
    await ctx.request("session/prompt", { sessionId: thinker, prompt: [{ type: "text", text: "think" }] }).catch(() => {});
    assert.equal(fake.last().model, "o3");
    assert.equal(fake.last().reasoning.effort, "high");

    // An extra section joins the system prompt; "set" replaces the whole prompt.
    assert.deepEqual(
      await ctx.request(custom("system-prompt/set"), { sessionId: ` ${sessionId} `, key: "house", text: "Answer like a pirate." }),
      {},
    );
    await ctx.request("session/prompt", { sessionId, prompt: [{ type: "text", text: "third question" }] });
    assert.ok(systemOf(fake.last()).includes("Answer like a pirate."));
    await ctx.request(custom("system-prompt/set"), { sessionId, text: "Only this prompt.", mode: "set" });
    await ctx.request("session/prompt", { sessionId, prompt: [{ type: "text", text: "fourth question" }] });
    assert.ok(systemOf(fake.last()).includes("Only this prompt."));
    assert.ok(!systemOf(fake.last()).includes(stockPrompt.slice(0, 80)));
    await ctx.request(custom("system-prompt/set"), { sessionId, text: " ", mode: "set" });
    await ctx.request(custom("system-prompt/set"), { sessionId, key: "house", text: "" });
    await ctx.request("session/prompt", { sessionId, prompt: [{ type: "text", text: "fifth question" }] });
    assert.ok(systemOf(fake.last()).includes(stockPrompt.slice(0, 80)));
    assert.ok(!systemOf(fake.last()).includes("pirate"));
    await rejectsWith(ctx.request(custom("system-prompt/set"), { sessionId, key: " ", text: "x" }), -32602,
      "key cannot be empty for append mode");

    // Params as an array: members by position, the optional key left null, and the
    // array may end before members that are not required.
    assert.deepEqual(await ctx.request(custom("system-prompt/set"), [sessionId, "set", null, "Only the array's prompt."]), {});
    await ctx.request("session/prompt", { sessionId, prompt: [{ type: "text", text: "array question" }] });
    assert.ok(systemOf(fake.last()).includes("Only the array's prompt."));
    assert.deepEqual(await ctx.request(custom("system-prompt/set"), [sessionId, "set", null, ""]), {});
    for (const [method, params, data] of [
      ["system-prompt/set", [sessionId, "set"], "invalid length 3, expected struct SetSessionSystemPromptRequest with 4 elements"],
      ["system-prompt/set", [sessionId, "append", null, "x"], "key cannot be empty for append mode"],
      // A null mode is refused, not taken for the default.
      ["system-prompt/set", { sessionId, text: "x", mode: null }, "invalid type: unit value, expected string or map"],
      ["system-prompt/set", { sessionId, text: "x", mode: "Set" }, "unknown variant `Set`, expected `set` or `append`"],
      ["steer", [sessionId], "invalid length 2, expected struct SteerSessionRequest with 3 elements"],
      // Without a prompt the steer decodes; the handler refuses the empty one.
      ["steer", { sessionId, expectedRunId: "run" }, "prompt must not be empty"],
      ["steer", [sessionId, [], "run"], "prompt must not be empty"],
    ]) {
      await rejectsWith(ctx.request(custom(method), params), -32602, data);
    }
    const diagnostics = (await ctx.request("_tovan/unstable/diagnostics/get", [sessionId])).report;
    assert.equal(diagnostics.level, "summary");
    assert.equal((await ctx.request("_tovan/unstable/diagnostics/get", { sessionId })).report.level, "summary");

    // Undecodable params change nothing and answer the decoder's text.
    const info = async (id = sessionId) => (await ctx.request(custom("info"), { sessionId: id })).session;
    const before = await info();
    for (const [method, params] of [
      ["rename", { sessionId }],
      ["system-prompt/set", { sessionId, text: "x", mode: "sometimes" }],
      ["conversation/truncate", { sessionId, truncateFrom: 1.5 }],
      ["export", { sessionId, format: "pdf" }],
      ["import", { input: "{}", source: "file" }],
    ]) {
      await rejectsWith(ctx.request(custom(method), params), -32602, (data) => typeof data === "string" && data.length > 0);
    }
    assert.deepEqual(await info(), before);

    // Rename, project, archive.
    assert.deepEqual(await ctx.request(custom("rename"), { sessionId, title: "  Budget review  " }), {});
    let shown = await info();
    assert.equal(shown.title, "Budget review");
    assert.equal(shown._meta.userSetName, true);
    await ctx.request(custom("project/update"), { sessionId, projectId: "p1" });
    assert.equal((await info())._meta.projectId, "p1");
    await ctx.request(custom("project/update"), { sessionId });
    assert.equal((await info())._meta.projectId, undefined);
    await rejectsWith(ctx.request(custom("project/update"), { sessionId: "nope" }), -32002, "Session not found: nope");
    await rejectsWith(ctx.request(custom("info"), { sessionId: "   " }), -32602, "sessionId cannot be empty");
    await ctx.request(custom("archive"), { sessionId });
    assert.equal(typeof (await info())._meta.archivedAt, "string");
    await ctx.request(custom("unarchive"), { sessionId });
    assert.equal((await info())._meta.archivedAt, undefined);

    // The working folder.
    await rejectsWith(ctx.request(custom("working-dir/update"), { sessionId, workingDir: "src" }), -32602,
      "cwd must be an absolute path");
    await ctx.request(custom("working-dir/update"), { sessionId, workingDir: ` ${moved} ` });
    assert.equal((await info()).cwd, moved);

    // Export and import round trip; text that is no session stores nothing.
    const exported = (await ctx.request(custom("export"), { sessionId })).data;
    const imported = await ctx.request(custom("import"), { input: exported, source: "json" });
    assert.notEqual(imported.sessionId, sessionId);
    assert.equal(imported.title, "Budget review");
    assert.equal(imported.messageCount, (await info()).messageCount ?? (await info())._meta.messageCount);
    const listed = async () => (await ctx.request("session/list", {})).sessions.length;
    const count = await listed();
    await rejectsWith(ctx.request(custom("import"), { input: "not a session at all", source: "auto" }), -32603);
    await rejectsWith(ctx.request(custom("import"), { input: "  tovan://sessions/nostr/x", source: "auto" }), -32602,
      "Nostr session import is not available in this build");
    assert.equal(await listed(), count);
    // Another agent's transcript is converted, not read as our own export.
    const transcript = [
      { type: "user", sessionId: "cc", cwd: work, timestamp: "2026-03-01T10:00:00Z", message: { content: "Fix the parser" } },
      { type: "assistant", sessionId: "cc", message: { content: [{ type: "text", text: "Done." }] } },
    ].map((line) => JSON.stringify(line)).join("\n");
    const foreign = await ctx.request(custom("import"), { input: transcript, source: "auto" });
    assert.equal(foreign.title, "Fix the parser");
    const converted = JSON.parse((await ctx.request(custom("export"), { sessionId: foreign.sessionId })).data);
    assert.deepEqual(converted.conversation.map((m) => [m.role, m.content[0].text]), [["user", "Fix the parser"], ["assistant", "Done."]]);
    const markdown = (await ctx.request(custom("export"), { sessionId, format: "markdown" })).data;
    assert.ok(markdown.startsWith("# Session Export: Budget review\n\n*Total messages: "), markdown);
    assert.ok(markdown.includes("### User:\nfirst question\n\n---\n\n### Assistant:\nAll fine.\n\n---\n\n"), markdown);
    await rejectsWith(ctx.request(custom("export"), { sessionId: "nope" }), -32603);

    // Enough copies for a second page; every entry carries its newest visible text.
    for (let i = 0; i < 50; i += 1) await ctx.request(custom("import"), { input: exported, source: "json" });
    const snippets = { tovan: { includeLastMessageSnippet: true } };
    const first = await ctx.request("session/list", { _meta: snippets });
    assert.equal(first.sessions.length, 50);
    assert.equal(first.sessions.length + (await ctx.request("session/list", { cursor: first.nextCursor })).sessions.length, 54);
    assert.equal(typeof first.nextCursor, "string");
    const second = await ctx.request("session/list", { cursor: first.nextCursor, _meta: snippets });
    assert.equal(second.nextCursor, undefined);
    const ids = [...first.sessions, ...second.sessions].map((e) => e.sessionId);
    assert.equal(new Set(ids).size, ids.length);
    assert.ok(ids.includes(sessionId) && ids.includes(imported.sessionId));
    // The reasoning model's turn got no answer the fake understood: it ended in a failure
    // report, which is no text, so the prompt is its last text.
    for (const entry of [...first.sessions, ...second.sessions]) {
      const last = { [thinker]: "think", [foreign.sessionId]: "Done." }[entry.sessionId] ?? "All fine.";
      assert.equal(entry._meta.lastMessageSnippet, last);
    }

    // Truncation on the copy leaves the original alone.
    await ctx.request(custom("conversation/truncate"), { sessionId: imported.sessionId, truncateFrom: 0 });
    assert.equal((await info(imported.sessionId))._meta.messageCount, 0);
    assert.ok((await info())._meta.messageCount >= 10);

    // A fork carries the conversation.
    const fork = await ctx.request("session/fork", { sessionId, cwd: work, mcpServers: [] });
    assert.equal((await info(fork.sessionId))._meta.messageCount, (await info())._meta.messageCount);

    // A fork cut at a point in time keeps the stored messages from before it, as stored.
    const spacedDoc = JSON.parse(exported);
    spacedDoc.conversation.forEach((m, i) => { m.created = 1700000000 + i; });
    const spaced = await ctx.request(custom("import"), { input: JSON.stringify(spacedDoc), source: "json" });
    const cut = 1700000000 + Math.floor(spacedDoc.conversation.length / 2);
    const cutFork = await ctx.request("session/fork", {
      sessionId: spaced.sessionId, cwd: work, mcpServers: [], _meta: { conversationBefore: cut },
    });
    const whole = storedMessages(root, spaced.sessionId);
    const kept = whole.filter((r) => r.created_timestamp < cut);
    assert.ok(kept.length > 0 && kept.length < whole.length, JSON.stringify(whole.map((r) => r.created_timestamp)));
    assert.deepEqual(storedMessages(root, cutFork.sessionId), kept);

    // Deleting it twice: the second time there is nothing to delete.
    assert.deepEqual(await ctx.request("session/delete", { sessionId: fork.sessionId }), {});
    await rejectsWith(ctx.request("session/delete", { sessionId: fork.sessionId }), -32603, "Session not found");
    await rejectsWith(ctx.request(custom("info"), { sessionId: fork.sessionId }), -32002);

    // A closed session takes prompts again once loaded; the load answers with the setup
    // record and replays the history first.
    await ctx.request("session/close", { sessionId });
    await rejectsWith(ctx.request("session/prompt", { sessionId, prompt: [{ type: "text", text: "refused" }] }), -32002,
      `Session not found: ${sessionId}`);
    updates.clear();
    const loaded = await ctx.request("session/load", { sessionId, cwd: work, mcpServers: [] });
    assert.equal(loaded.models, undefined);
    assert.equal(loaded.modes.currentModeId, "auto");
    assert.equal(option(loaded.configOptions, "model").currentValue, "gpt-4o-mini");
    assert.deepEqual(Object.keys(loaded._meta), ["extensionResults", "workingDir"]);
    assert.equal(loaded._meta.workingDir, work);
    assert.ok(updates.text(sessionId, "user_message_chunk").startsWith("first question"));
    const again = await ctx.request("session/prompt", { sessionId, prompt: [{ type: "text", text: "after load" }] });
    assert.equal(again.stopReason, "end_turn");
  });

  // A second process on the same folder loads only the tail of the history.
  await serve(at, async (ctx, updates) => {
    const loaded = await ctx.request("session/load", { sessionId, cwd: work, mcpServers: [], _meta: { replayTail: 1 } });
    assert.ok(loaded._meta.replaySkipped > 0, JSON.stringify(loaded._meta));
    assert.deepEqual(Object.keys(loaded._meta), ["extensionResults", "workingDir", "replaySkipped"]);
    const users = updates.text(sessionId, "user_message_chunk");
    assert.equal(users, "after load");
    assert.equal(updates.text(sessionId, "agent_message_chunk"), "All fine.");
    // A tail that is no whole number replays everything.
    updates.clear();
    const whole = await ctx.request("session/load", { sessionId, cwd: work, mcpServers: [], _meta: { replayTail: "5" } });
    assert.equal(whole._meta.replaySkipped, undefined);
    assert.ok(updates.text(sessionId, "user_message_chunk").startsWith("first question"));
  });

  // A confirmation left waiting when the process died is asked again by the next load;
  // the answer is kept, and a load with the state machine on resumes the turn with it.
  const halted = new Error("halted on purpose");
  const stateMachine = { ...env, TOVAN_STATE_MACHINE: "1" };
  let waiting;
  let waitingId;
  fake.reply = (chat) =>
    chat.messages.at(-1).role === "tool"
      ? { text: "Listed." }
      : { toolCalls: [{ id: `call_${fake.requests.length}`, name: shellTool(chat), arguments: { command: "echo resumed-ok" } }] };
  await serve({ ...at, env: stateMachine,
    handlers: {
      "session/request_permission": (params) => {
        waitingId = params.toolCall.toolCallId;
        return new Promise(() => {});
      },
    },
  }, async (ctx, updates, requests, tovan) => {
    const made = await ctx.request("session/new", { cwd: work, mcpServers: [] });
    waiting = made.sessionId;
    await ctx.request("session/set_mode", { sessionId: waiting, modeId: "approve" });
    void ctx.request("session/prompt", { sessionId: waiting, prompt: [{ type: "text", text: "list it" }] }).catch(() => {});
    await until(() => waitingId, "the first permission request");
    // The process dies with the confirmation waiting: a quit would end the turn first.
    tovan.kill("SIGKILL");
    throw halted;
  }).catch((e) => { if (e !== halted) throw e; });

  // A session this client closed cannot resume a turn: with the state machine on, its
  // load fails once the replay is done, and the confirmation stays waiting.
  await serve({ ...at, env: stateMachine, handlers: { "session/request_permission": () => new Promise(() => {}) } },
    async (ctx) => {
      await ctx.request("session/close", { sessionId: waiting });
      await rejectsWith(ctx.request("session/load", { sessionId: waiting, cwd: work, mcpServers: [] }), -32002,
        `Session not found: ${waiting}`);
    });

  const asked = [];
  const chatsBefore = fake.requests.length;
  await serve({ ...at,
    handlers: {
      "session/request_permission": (params) => {
        asked.push(params);
        return { outcome: { outcome: "selected", optionId: "allow_once" } };
      },
    },
  }, async (ctx, updates) => {
    await ctx.request("session/load", { sessionId: waiting, cwd: work, mcpServers: [] });
    await until(() => asked.length > 0, "the permission asked again");
    assert.equal(asked[0].toolCall.toolCallId, waitingId);
    assert.equal(asked[0].sessionId, waiting);
    // Without the state machine nothing runs and no run is announced.
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(fake.requests.length, chatsBefore);
    assert.deepEqual(announcedRuns(updates), []);
  });
  assert.equal(asked.length, 1);

  // The answer was stored: the resumed turn runs the call without asking, and the model
  // sees its output.
  asked.length = 0;
  await serve({ ...at, env: stateMachine,
    handlers: { "session/request_permission": (params) => (asked.push(params), { outcome: { outcome: "cancelled" } }) },
  }, async (ctx, updates) => {
    await ctx.request("session/load", { sessionId: waiting, cwd: work, mcpServers: [] });
    const runs = () => announcedRuns(updates);
    await until(() => runs().length >= 2, "the resumed run to start and end");
    assert.match(runs()[0], /^resume_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(runs()[1], null);
    assert.equal(updates.text(waiting, "agent_message_chunk").endsWith("Listed."), true);
    assert.ok(toolResultsOf(fake.last()).some((r) => r.includes("resumed-ok")), JSON.stringify(toolResultsOf(fake.last())));
  });
  assert.equal(asked.length, 0);

  // A process that dies while a confirmation for `prompt` waits: the session it leaves.
  const leavePending = async (prompt, processEnv = env) => {
    let sessionId;
    let askedFor = false;
    await serve({ ...at, env: processEnv, handlers: { "session/request_permission": () => ((askedFor = true), new Promise(() => {})) } },
      async (ctx, updates, requests, tovan) => {
        sessionId = (await ctx.request("session/new", { cwd: work, mcpServers: [] })).sessionId;
        await ctx.request("session/set_mode", { sessionId, modeId: "approve" });
        void ctx.request("session/prompt", { sessionId, prompt: [{ type: "text", text: prompt }] }).catch(() => {});
        await until(() => askedFor, `the permission request of "${prompt}"`);
        tovan.kill("SIGKILL");
        throw halted;
      }).catch((e) => { if (e !== halted) throw e; });
    return sessionId;
  };
  // These prompts ask for the shell; everything else answers. (The turn's context follows
  // the prompt, in its message or in one of its own; prompts left without an answer
  // share one message.)
  const prompted = (chat) =>
    chat.messages.at(-1).role === "user" &&
    chat.messages
      .filter((m) => m.role === "user" && !String(m.content).startsWith("<turn-context>"))
      .at(-1)
      ?.content.replace(/\n?<turn-context>[\s\S]*?<\/turn-context>/g, "\n")
      .split("\n")
      .filter((line) => line.trim())
      .at(-1);
  fake.reply = (chat) =>
    ["list again", "run busy"].includes(prompted(chat))
      ? { toolCalls: [{ id: `call_${fake.requests.length}`, name: shellTool(chat), arguments: { command: "echo again" } }] }
      : { text: "Moved on." };

  // With the state machine on, a load while the session's resumed turn still runs fails
  // to register a second run and announces none.
  const busy = await leavePending("run busy", stateMachine);
  await serve({ ...at, env: stateMachine, handlers: { "session/request_permission": () => new Promise(() => {}) } },
    async (ctx, updates) => {
      await ctx.request("session/load", { sessionId: busy, cwd: work, mcpServers: [] });
      const runs = () => announcedRuns(updates);
      await until(() => runs().length > 0, "the resumed run");
      await rejectsWith(ctx.request("session/load", { sessionId: busy, cwd: work, mcpServers: [] }), -32602,
        (data) => /^session already has active run `resume_[0-9a-f-]+`; use _tovan\/unstable\/session\/steer$/.test(data));
      assert.equal(runs().length, 1);
    });

  // A resumed turn whose provider refuses (a refusal it does not retry) still ends its run.
  const failing = await leavePending("run busy", stateMachine);
  await serve({ ...at, env: stateMachine,
    handlers: { "session/request_permission": () => ({ outcome: { outcome: "selected", optionId: "allow_once" } }) },
  }, async (ctx, updates) => {
    const answering = fake.reply;
    fake.reply = () => ({ status: 401, error: "no more answers" });
    const before = fake.requests.length;
    await ctx.request("session/load", { sessionId: failing, cwd: work, mcpServers: [] });
    const runs = () => announcedRuns(updates);
    await until(() => runs().length >= 2, "the failed resumed run to end");
    assert.match(runs()[0], /^resume_/);
    assert.equal(runs()[1], null);
    assert.ok(toolResultsOf(fake.last()).some((r) => r.includes("again")), JSON.stringify(toolResultsOf(fake.last())));
    assert.equal(fake.requests.length - before, 1);
    fake.reply = answering;
  });

  // A confirmation left waiting before a later prompt is no longer asked for.
  const stale = await leavePending("list again");
  await serve({ ...at, handlers: { "session/request_permission": () => new Promise(() => {}) } }, async (ctx) => {
    await ctx.request("session/load", { sessionId: stale, cwd: work, mcpServers: [] });
    const later = await ctx.request("session/prompt", { sessionId: stale, prompt: [{ type: "text", text: "something else" }] });
    assert.equal(later.stopReason, "end_turn");
  });
  let staleAsked = false;
  await serve({ ...at, handlers: { "session/request_permission": () => ((staleAsked = true), { outcome: { outcome: "cancelled" } }) } },
    async (ctx, updates) => {
      await ctx.request("session/load", { sessionId: stale, cwd: work, mcpServers: [] });
      // The turn the dead process left open was closed as an interrupted one before the
      // later prompt was answered.
      assert.equal(updates.text(stale, "agent_message_chunk"), "Yes — what would you like me to do?Moved on.");
      await new Promise((r) => setTimeout(r, 300));
    });
  assert.equal(staleAsked, false);
});
