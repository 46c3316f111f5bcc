// Prompt turns of `tovan acp` against the scripted provider: a text turn, approve mode
// allowing a tool once and rejecting it once, the refusal of a second prompt while one
// runs, cancel, a steer that reaches the provider in the middle of a turn, and /doctor's
// lines shown as progress while it searches.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { DatabaseSync } from "node:sqlite";

import {
  cleanupTovan,
  deferred,
  fakeOpenAI,
  initializeParams,
  onlyAcpLines,
  providerEnv,
  run,
  startTovan,
  text,
  withClient,
} from "./harness.mjs";

// The text of every message the provider was sent, one string per message.
const sentTexts = (request) =>
  request.messages.map((m) => (typeof m.content === "string" ? m.content : (m.content ?? []).map((c) => c.text ?? "").join("")));

// A session of a program against `script`; `body(ctx, session, fake, updates, requests)`.
async function session(cleanup, script, handlers, body, { caps, title, env = {} } = {}) {
  const fake = await fakeOpenAI(script, { title });
  cleanup.push(fake.close);
  const tovan = startTovan({ env: providerEnv(fake, env) });
  cleanupTovan(cleanup, tovan);
  await withClient(tovan, handlers, async (ctx, updates, requests) => {
    await ctx.request("initialize", initializeParams(caps));
    const made = await ctx.request("session/new", { cwd: tovan.root, mcpServers: [] });
    await body(ctx, made.sessionId, fake, updates, requests, tovan);
  });
  assert.ok(onlyAcpLines(tovan.out.stdout), tovan.out.stdout);
}

await run("text turn", async (cleanup) => {
  await session(cleanup, [{ text: "Hello from the fake." }], {}, async (ctx, id, fake, updates) => {
    const answer = await ctx.request("session/prompt", { sessionId: id, prompt: text("say hello") });
    assert.equal(answer.stopReason, "end_turn");
    const said = updates
      .of(id, "agent_message_chunk")
      .map((u) => u.update.content.text)
      .join("");
    assert.equal(said, "Hello from the fake.");
    const turn = fake.turns().at(-1);
    assert.equal(turn.model, "gpt-4o");
    // The hidden turn context rides in the same user message.
    assert.ok(sentTexts(turn).some((t) => t.startsWith("say hello\n<turn-context>")), JSON.stringify(turn.messages));
    // The run was announced and then cleared.
    const runs = updates.of(id, "session_info_update").map((u) => u.update._meta?.tovan?.activeRunId);
    assert.match(runs[0], /^run_/);
    assert.equal(runs.at(-1), null);
  });
});

await run("approve mode: allowed once, rejected once", async (cleanup) => {
  const write = (callId, name) => ({ toolCalls: [{ id: callId, name: "write", arguments: { path: name, content: "x\n" } }] });
  const answers = ["allow_once", "reject_once"];
  const asked = [];
  const handlers = {
    "session/request_permission": (params) => {
      asked.push(params);
      return { outcome: { outcome: "selected", optionId: answers[asked.length - 1] } };
    },
    "fs/write_text_file": (params) => {
      writeFileSync(params.path, params.content);
      return {};
    },
  };
  const script = [write("call_1", "allowed.txt"), { text: "wrote it" }, write("call_2", "rejected.txt"), { text: "did not" }];
  await session(cleanup, script, handlers, async (ctx, id, fake, updates, requests, tovan) => {
    await ctx.request("session/set_mode", { sessionId: id, modeId: "approve" });
    for (const prompt of ["write allowed", "write rejected"]) {
      const answer = await ctx.request("session/prompt", { sessionId: id, prompt: text(prompt) });
      assert.equal(answer.stopReason, "end_turn");
    }
    assert.equal(asked.length, 2);
    assert.deepEqual(
      asked[0].options.map((o) => o.optionId),
      ["allow_always", "allow_once", "reject_once", "reject_always"],
    );
    assert.equal(asked[0].toolCall.toolCallId, "call_1");
    assert.equal(readFileSync(join(tovan.root, "allowed.txt"), "utf8"), "x\n");
    assert.ok(!existsSync(join(tovan.root, "rejected.txt")));
    assert.equal(requests.filter((r) => r.method === "fs/write_text_file").length, 1);
    // The provider heard of the refusal as the tool's answer.
    const after = JSON.stringify(fake.turns().at(-1).messages.filter((m) => m.role === "tool"));
    assert.match(after, /call_2/);
    assert.match(after, /declined|denied|rejected/i);
  }, { caps: { fs: { readTextFile: true, writeTextFile: true }, terminal: false } });
});

await run("busy refusal, cancel", async (cleanup) => {
  const held = deferred();
  const asked = deferred();
  const hold = () => {
    asked.resolve();
    return held.promise.then(() => ({ text: "late" }));
  };
  await session(cleanup, [hold], {}, async (ctx, id) => {
    const first = ctx.request("session/prompt", { sessionId: id, prompt: text("first") });
    await asked.promise;
    await assert.rejects(ctx.request("session/prompt", { sessionId: id, prompt: text("second") }), (e) => {
      assert.equal(e.code, -32602);
      assert.match(e.data, /^session already has active run `run_[0-9a-f-]+`; use _tovan\/unstable\/session\/steer$/);
      return true;
    });
    await ctx.notify("session/cancel", { sessionId: id });
    assert.equal((await first).stopReason, "cancelled");
    held.resolve();
    // The session takes a prompt again.
    assert.equal((await ctx.request("session/prompt", { sessionId: id, prompt: text("again") })).stopReason, "end_turn");
  });
});

// Both engines, each steered in its second turn: the first turn's run must leave nothing
// the second one steers into.
for (const machine of ["0", "1"]) {
  await run(`steer mid-turn (TOVAN_STATE_MACHINE=${machine})`, async (cleanup) => {
    const held = deferred();
    const asked = deferred();
    // The steered turn's first answer is a tool call held back until the steer is queued;
    // the provider's next request then carries the steered text.
    const first = () => {
      asked.resolve();
      return held.promise.then(() => ({ toolCalls: [{ id: "call_t", name: "tree", arguments: { path: "." } }] }));
    };
    const script = [{ text: "warmed up" }, first, { text: "steered" }];
    await session(cleanup, script, {}, async (ctx, id, fake, updates) => {
      assert.equal((await ctx.request("session/prompt", { sessionId: id, prompt: text("warm up") })).stopReason, "end_turn");
      updates.clear();
      const turn = ctx.request("session/prompt", { sessionId: id, prompt: text("look around") });
      await asked.promise;
      const announced = await updates.waitFor((u) => u.sessionId === id && u.update._meta?.tovan?.activeRunId);
      const runId = announced.update._meta.tovan.activeRunId;
      await assert.rejects(
        ctx.request("_tovan/unstable/session/steer", { sessionId: id, prompt: text("x"), expectedRunId: "run_other" }),
        (e) => e.code === -32602 && e.data.actualRunId === runId,
      );
      const steered = await ctx.request("_tovan/unstable/session/steer", {
        sessionId: id,
        prompt: text("also count the files"),
        expectedRunId: runId,
      });
      assert.equal(steered.runId, runId);
      held.resolve();
      assert.equal((await turn).stopReason, "end_turn");
      assert.equal(fake.turns().length, 3);
      const later = fake.turns().at(-1);
      assert.ok(sentTexts(later).some((t) => t.includes("also count the files")), JSON.stringify(later.messages));
    }, { env: { TOVAN_STATE_MACHINE: machine } });
  });
}

await run("setup order and a generated title", async (cleanup) => {
  const options = { title: "Greeting The Fake", env: { TOVAN_DISABLE_SESSION_NAMING: "false" } };
  await session(
    cleanup,
    [{ text: "Hello." }],
    {},
    async (ctx, id, fake, updates) => {
      // After the answer to session/new: the program's own usage, the protocol's usage,
      // then the commands, in that order.
      const commands = await updates.waitFor((u) => u.sessionId === id && u.update.sessionUpdate === "available_commands_update");
      const setup = updates.of(id).map((u) => u.update.sessionUpdate);
      assert.deepEqual(setup.slice(0, 2), ["usage_update", "available_commands_update"]);
      const usage = updates.of(id, "usage_update")[0].update;
      assert.equal(usage.used, 0);
      assert.ok(usage.size > 0);
      assert.deepEqual(
        commands.update.availableCommands.slice(0, 9).map((c) => c.name),
        ["prompts", "prompt", "compact", "clear", "skills", "doctor", "goal", "grind", "status"],
      );
      assert.deepEqual(commands.update.availableCommands[8]._meta, { commandType: "Builtin" });
      const listed = await ctx.request("_tovan/unstable/slash-commands/list", { sessionId: id });
      assert.deepEqual(listed.availableCommands, commands.update.availableCommands);
      await assert.rejects(ctx.request("_tovan/unstable/slash-commands/list", { sessionId: " gone " }), (e) => {
        assert.equal(e.code, -32002);
        assert.equal(e.data, "Session not found: gone");
        return true;
      });
      // By position the folder comes first, then the session.
      await assert.rejects(ctx.request("_tovan/unstable/slash-commands/list", [null, " gone "]), (e) => {
        assert.equal(e.data, "Session not found: gone");
        return true;
      });

      assert.equal((await ctx.request("session/prompt", { sessionId: id, prompt: text("hi there") })).stopReason, "end_turn");
      const named = await updates.waitFor((u) => u.sessionId === id && u.update.title);
      assert.equal(named.update.title, "Greeting The Fake");
      assert.equal(named.update._meta.userSetName, false);
      // Making the session's agent refreshed the provider's model inventory, which had
      // never been filled, in the background.
      for (let i = 0; i < 100 && fake.listings.length === 0; ++i) await new Promise((r) => setTimeout(r, 50));
      assert.ok(fake.listings.length > 0, "the model list was asked for");
    },
    options,
  );
});

// A title the client gives is the user's own: the generated name never replaces it.
await run("a title the client chose stays", async (cleanup) => {
  const options = { title: "Greeting The Fake", env: { TOVAN_DISABLE_SESSION_NAMING: "false" } };
  await session(
    cleanup,
    [{ text: "Hello." }, { text: "Hello again." }],
    {},
    async (ctx, _first, fake, updates, requests, tovan) => {
      const { sessionId } = await ctx.request("session/new", {
        cwd: tovan.root, mcpServers: [], _meta: { sessionTitle: "  Budget talk " },
      });
      const info = async () => (await ctx.request("_tovan/unstable/session/info", { sessionId })).session;
      let shown = await info();
      assert.equal(shown.title, "Budget talk");
      assert.equal(shown._meta.userSetName, true);
      assert.equal((await ctx.request("session/prompt", { sessionId, prompt: text("hi there") })).stopReason, "end_turn");
      // Naming runs after a turn; give it the time it takes for the other session.
      await ctx.request("session/prompt", { sessionId: _first, prompt: text("hi") });
      await updates.waitFor((u) => u.sessionId === _first && u.update.title);
      shown = await info();
      assert.equal(shown.title, "Budget talk");
      assert.equal(shown._meta.userSetName, true);
    },
    options,
  );
});

await run("audio-only prompt", async (cleanup) => {
  await session(cleanup, [{ text: "Heard nothing." }], {}, async (ctx, id, fake, updates, requests, tovan) => {
    const answer = await ctx.request("session/prompt", {
      sessionId: id,
      prompt: [{ type: "audio", data: "UklGRg==", mimeType: "audio/wav" }],
    });
    // Nothing for the model to read: the turn ends without a request, the message is kept
    // for the user only.
    assert.equal(answer.stopReason, "end_turn");
    assert.equal(fake.turns().length, 0);
    const db = new DatabaseSync(join(tovan.root, "data", "sessions", "sessions.db"), { readOnly: true });
    const rows = db.prepare("SELECT role, content_json, metadata_json FROM messages WHERE session_id = ?").all(id);
    db.close();
    assert.equal(rows.length, 1, JSON.stringify(rows));
    assert.equal(rows[0].role, "user");
    assert.deepEqual(JSON.parse(rows[0].content_json), []);
    assert.equal(JSON.parse(rows[0].metadata_json).agentVisible, false);
  });
});

for (const machine of ["0", "1"]) {
  await run(`a steer left when the run ends does not reach the next prompt (TOVAN_STATE_MACHINE=${machine})`, async (cleanup) => {
    const held = deferred();
    const asked = deferred();
    // The answer is held until the steer is queued; whatever the turn does with it, the
    // next prompt starts from what was said, not from the leftover.
    const first = () => {
      asked.resolve();
      return held.promise.then(() => ({ text: "first answer" }));
    };
    const more = () => ({ text: "more" });
    await session(cleanup, [first, more, more, more], {}, async (ctx, id, fake, updates) => {
      const turn = ctx.request("session/prompt", { sessionId: id, prompt: text("say one thing") });
      await asked.promise;
      const announced = await updates.waitFor((u) => u.sessionId === id && u.update._meta?.tovan?.activeRunId);
      await ctx.request("_tovan/unstable/session/steer", {
        sessionId: id,
        prompt: text("late steer"),
        expectedRunId: announced.update._meta.tovan.activeRunId,
      });
      held.resolve();
      await turn;
      const during = fake.turns().some((t) => sentTexts(t).some((s) => s.includes("late steer")));
      const before = fake.turns().length;
      await ctx.request("session/prompt", { sessionId: id, prompt: text("say another") });
      const next = fake.turns()[before];
      const mentions = sentTexts(next).filter((s) => s.includes("late steer")).length;
      assert.equal(mentions, during ? 1 : 0, JSON.stringify(next.messages));
    }, { env: { TOVAN_STATE_MACHINE: machine } });
  });
}

await run("/doctor shows what it tries while it searches", async (cleanup) => {
  const held = deferred();
  cleanup.push(() => held.resolve());
  // The configured model refuses; the second model's answer waits until its line has
  // reached the client, so a line that came only with the answer would never come.
  const refused = { status: 500, error: "boom" };
  await session(cleanup, [], {}, async (ctx, id, fake, updates) => {
    fake.reply = (body) => (body.model === "gpt-4o-mini" ? held.promise.then(() => refused) : refused);
    const turn = ctx.request("session/prompt", { sessionId: id, prompt: text("/doctor") });
    const trying = await updates.tovan.waitFor(
      (u) => u.sessionId === id && u.update.sessionUpdate === "status_message" &&
        u.update.status.message.includes("Trying openai / gpt-4o-mini"),
    );
    assert.equal(trying.update.status.type, "progress");
    assert.ok(!updates.text(id, "agent_message_chunk").includes("No working provider found"));
    held.resolve();
    assert.equal((await turn).stopReason, "end_turn");
    assert.ok(updates.text(id, "agent_message_chunk").includes("No working provider found"), updates.text(id, "agent_message_chunk"));
  }, { env: { TOVAN_PROVIDER_SKIP_BACKOFF: "true" } });
});
