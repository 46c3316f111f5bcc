// The developer tools of a `tovan acp` session carried out by the client: write, edit
// and read through its file system, shell in its terminal (with the time-out note), and
// junk answers of the client that end as a tool error or a refusal while the turn goes on.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  cleanupTovan,
  fakeOpenAI,
  initializeParams,
  onlyAcpLines,
  providerEnv,
  run,
  startTovan,
  text,
  withClient,
} from "./harness.mjs";

const call = (id, name, args) => ({ toolCalls: [{ id, name, arguments: args }] });

// What the provider was told a tool call gave (the provider's format joins a result's
// text items with a blank).
function toolAnswer(fake, id) {
  for (const r of fake.turns()) {
    const m = r.messages.find((x) => x.role === "tool" && x.tool_call_id === id);
    if (m) return typeof m.content === "string" ? m.content : m.content.map((c) => c.text ?? "").join("\n");
  }
  return undefined;
}

// A client whose file system is the disk and whose terminals are local shells.
function clientHandlers() {
  const terminals = new Map();
  let next = 0;
  return {
    "fs/read_text_file": ({ path, line, limit }) => {
      let lines = readFileSync(path, "utf8").split(/(?<=\n)/);
      if (line) lines = lines.slice(line - 1);
      if (limit !== undefined && limit !== null) lines = lines.slice(0, limit);
      return { content: lines.join("") };
    },
    "fs/write_text_file": ({ path, content }) => {
      writeFileSync(path, content);
      return {};
    },
    "terminal/create": ({ command, cwd, env }) => {
      const id = `term-${++next}`;
      const child = spawn("sh", ["-c", command], {
        cwd,
        env: { ...process.env, ...Object.fromEntries(env.map((e) => [e.name, e.value])) },
      });
      const t = { child, output: "", exit: null };
      child.stdout.on("data", (d) => (t.output += d));
      child.stderr.on("data", (d) => (t.output += d));
      t.exited = new Promise((r) => child.on("exit", (code, signal) => r((t.exit = { exitCode: code, signal }))));
      terminals.set(id, t);
      return { terminalId: id };
    },
    "terminal/wait_for_exit": async ({ terminalId }) => await terminals.get(terminalId).exited,
    "terminal/kill": ({ terminalId }) => {
      terminals.get(terminalId).child.kill("SIGKILL");
      return {};
    },
    "terminal/output": async ({ terminalId }) => {
      const t = terminals.get(terminalId);
      if (t.child.exitCode === null && t.child.signalCode === null) await t.exited;
      return { output: t.output, truncated: false, exitStatus: t.exit };
    },
    "terminal/release": ({ terminalId }) => {
      terminals.delete(terminalId);
      return {};
    },
  };
}

async function session(cleanup, script, handlers, body, caps) {
  const fake = await fakeOpenAI(script);
  cleanup.push(fake.close);
  const tovan = startTovan({ env: providerEnv(fake) });
  cleanupTovan(cleanup, tovan);
  await withClient(tovan, handlers, async (ctx, updates, requests) => {
    await ctx.request("initialize", initializeParams(caps));
    const made = await ctx.request("session/new", { cwd: tovan.root, mcpServers: [] });
    await body(ctx, made.sessionId, { fake, updates, requests, root: tovan.root });
  });
  assert.ok(onlyAcpLines(tovan.out.stdout), tovan.out.stdout);
}

await run("write, edit and read through the client", async (cleanup) => {
  const script = [
    call("call_w", "write", { path: "a.txt", content: "one\ntwo\n" }),
    call("call_e", "edit", { path: "a.txt", before: "two", after: "three" }),
    call("call_r", "read", { path: "a.txt", line: 2 }),
    { text: "done" },
  ];
  await session(cleanup, script, clientHandlers(), async (ctx, id, { fake, updates, requests, root }) => {
    const answer = await ctx.request("session/prompt", { sessionId: id, prompt: text("change a.txt") });
    assert.equal(answer.stopReason, "end_turn");
    assert.equal(readFileSync(join(root, "a.txt"), "utf8"), "one\nthree\n");
    assert.equal(toolAnswer(fake, "call_w"), "Created a.txt (2 lines)");
    assert.equal(toolAnswer(fake, "call_e"), "Edited a.txt (1 lines -> 1 lines)");
    assert.equal(toolAnswer(fake, "call_r"), "three\n");
    // The client-backed read is offered only to a client that reads files.
    assert.ok(fake.turns()[0].tools.some((t) => t.function.name === "read"));
    // Requests carry the absolute path; the read's line went through unchanged.
    const fsRequests = requests.filter((r) => r.method.startsWith("fs/"));
    assert.deepEqual(
      fsRequests.map((r) => [r.method, r.params.path, r.params.line]),
      [
        ["fs/write_text_file", join(root, "a.txt"), undefined],
        ["fs/read_text_file", join(root, "a.txt"), undefined],
        ["fs/write_text_file", join(root, "a.txt"), undefined],
        ["fs/read_text_file", join(root, "a.txt"), 2],
      ],
    );
    // The edit's diff reached the client.
    const diffs = updates
      .of(id, "tool_call_update")
      .filter((u) => u.update.toolCallId === "call_e")
      .flatMap((u) => u.update.content ?? [])
      .filter((c) => c.type === "diff");
    assert.deepEqual(diffs, [{ type: "diff", path: join(root, "a.txt"), oldText: "one\ntwo\n", newText: "one\nthree\n" }]);
  });
});

await run("shell in the client's terminal", async (cleanup) => {
  const script = [
    call("call_s", "shell", { command: "echo hi-$AGENT_SESSION_ID; exit 3" }),
    call("call_t", "shell", { command: "echo started; exec sleep 30", timeout_secs: 1 }),
    { text: "done" },
  ];
  await session(cleanup, script, clientHandlers(), async (ctx, id, { fake, updates, requests, root }) => {
    const answer = await ctx.request("session/prompt", { sessionId: id, prompt: text("run things") });
    assert.equal(answer.stopReason, "end_turn");
    assert.equal(toolAnswer(fake, "call_s"), `exit code: 3 hi-${id}\n`);
    assert.match(toolAnswer(fake, "call_t"), /^exit code: 0 started\n\n\nCommand timed out after 1 seconds$/);
    const created = requests.filter((r) => r.method === "terminal/create").map((r) => r.params);
    assert.deepEqual(created[0], {
      sessionId: id,
      command: "echo hi-$AGENT_SESSION_ID; exit 3",
      env: [{ name: "AGENT_SESSION_ID", value: id }],
      cwd: root,
      outputByteLimit: 50000,
    });
    const methods = requests.filter((r) => r.method.startsWith("terminal/")).map((r) => r.method);
    assert.deepEqual(methods, [
      "terminal/create",
      "terminal/wait_for_exit",
      "terminal/output",
      "terminal/release",
      "terminal/create",
      "terminal/wait_for_exit",
      "terminal/kill",
      "terminal/output",
      "terminal/release",
    ]);
    const shown = updates
      .of(id, "tool_call_update")
      .filter((u) => u.update.toolCallId === "call_s")
      .flatMap((u) => u.update.content ?? []);
    assert.ok(shown.some((c) => c.type === "terminal" && c.terminalId === "term-1"), JSON.stringify(shown));
  });
});

await run("junk client answers", async (cleanup) => {
  const handlers = {
    ...clientHandlers(),
    "fs/read_text_file": () => ({ text: "not the content member" }),
    "session/request_permission": () => ({ outcome: "yes please" }),
  };
  const script = [
    call("call_r", "read", { path: "missing.txt" }),
    { text: "read failed" },
    call("call_w", "write", { path: "b.txt", content: "b" }),
    { text: "not written" },
  ];
  await session(
    cleanup,
    script,
    handlers,
    async (ctx, id, { fake, requests }) => {
      const read = await ctx.request("session/prompt", { sessionId: id, prompt: text("read it") });
      assert.equal(read.stopReason, "end_turn");
      assert.match(toolAnswer(fake, "call_r"), /^Failed to read missing\.txt: /);
      await ctx.request("session/set_mode", { sessionId: id, modeId: "approve" });
      const wrote = await ctx.request("session/prompt", { sessionId: id, prompt: text("write it") });
      assert.equal(wrote.stopReason, "end_turn");
      // A permission answer that is no answer refuses the call.
      assert.equal(requests.filter((r) => r.method === "fs/write_text_file").length, 0);
      assert.ok(toolAnswer(fake, "call_w"), "the provider heard of the refused call");
    },
    { fs: { readTextFile: true, writeTextFile: true }, terminal: false },
  );
});
