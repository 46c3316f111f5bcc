// What the SDK tests share: the ACP SDK's client over the standard streams of a built
// `tovan acp`, a fresh TOVAN_PATH_ROOT for every program, and a scripted loopback
// server that speaks the OpenAI chat-completions wire format.
//
//   node <test>.mjs <tests/peers folder> <tovan program>
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { Readable, Writable } from "node:stream";
import { pathToFileURL } from "node:url";

import { cleanEnv, endProgram, watched } from "../../../../testing/program_under_test/program_end.mjs";

export * from "../../../../testing/program_under_test/program_end.mjs";

const [peers, builtProgram] = process.argv.slice(2);
// TOVAN_PROGRAM_UNDER_TEST names the optimised program people build, in place of the tree's own.
const program = process.env.TOVAN_PROGRAM_UNDER_TEST || builtProgram;
export { peers, program };
const require = createRequire(resolve(peers, "package.json"));
export const acp = await import(pathToFileURL(require.resolve("@agentclientprotocol/sdk")).href);

// Each goes, with what it holds, when the test process ends.
const madeFolders = [];
process.on("exit", () => {
  for (const dir of madeFolders) rmSync(dir, { recursive: true, force: true });
});
export function tempFolder(prefix = "tovan-acp-sdk-") {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  madeFolders.push(dir);
  return dir;
}

// A promise with its resolve function outside.
export function deferred() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}

const chunk = (delta, finish = null) =>
  JSON.stringify({
    id: "c1",
    object: "chat.completion.chunk",
    model: "gpt-4o",
    choices: [{ index: 0, delta, finish_reason: finish }],
  });

// The streamed chunks of one completion: text, then tool calls when there are any, then
// the finish reason (`finish`, else "stop" or "tool_calls").
export function completion({ text, toolCalls = [], usage, finish }) {
  const chunks = [];
  if (text !== undefined) chunks.push(chunk({ role: "assistant", content: text }));
  toolCalls.forEach((call, index) =>
    chunks.push(
      chunk({
        tool_calls: [
          { index, id: call.id, type: "function", function: { name: call.name, arguments: JSON.stringify(call.arguments) } },
        ],
      }),
    ),
  );
  chunks.push(chunk({}, finish ?? (toolCalls.length ? "tool_calls" : "stop")));
  if (usage) {
    chunks.push(
      JSON.stringify({ id: "c1", object: "chat.completion.chunk", model: "gpt-4o", choices: [], usage }),
    );
  }
  return chunks;
}

// The scripted provider. Every completion request takes the next entry of the script:
// an object for `completion`, or a function of the request body giving one (it may
// return a promise, which holds the answer back). Past the script's end it answers by
// `fake.reply(body)`, which a test may replace ("ok" until then). An entry with `status`
// is refused with that HTTP status and `error` as its message. With `title`, requests
// that offer no tools (the session naming) get that text and leave the script alone.
// `models` is what the model listing answers (the array is read at each listing);
// `fake.listingStatus`, when set, refuses the listing with that status.
export async function fakeOpenAI(script = [], { title, models = ["gpt-4o", "gpt-4o-mini"] } = {}) {
  const requests = [];
  const listings = [];
  const queue = [...script];
  const fake = { reply: () => ({ text: "ok" }) };
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", async () => {
      if (req.url.includes("/models")) {
        listings.push(req.url);
        if (fake.listingStatus) {
          res.writeHead(fake.listingStatus, { "content-type": "application/json" });
          res.end(JSON.stringify({ error: { message: "listing refused", type: "server_error" } }));
          return;
        }
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify({ data: models.map((id) => ({ id, object: "model" })) }));
        return;
      }
      const parsed = body ? JSON.parse(body) : {};
      requests.push(parsed);
      const offersTools = Array.isArray(parsed.tools) && parsed.tools.length > 0;
      let entry = title !== undefined && !offersTools ? { text: title } : queue.length ? queue.shift() : fake.reply;
      if (typeof entry === "function") entry = await entry(parsed);
      if (entry.status) {
        res.writeHead(entry.status, { "content-type": "application/json" });
        res.end(JSON.stringify({ error: { message: entry.error ?? "refused", type: "invalid_request_error" } }));
        return;
      }
      if (!parsed.stream) {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(
          JSON.stringify({
            id: "c1",
            object: "chat.completion",
            model: "gpt-4o",
            choices: [{ index: 0, message: { role: "assistant", content: entry.text ?? "ok" }, finish_reason: "stop" }],
            usage: { prompt_tokens: 5, completion_tokens: 2, total_tokens: 7 },
          }),
        );
        return;
      }
      res.writeHead(200, { "content-type": "text/event-stream" });
      for (const c of completion(entry)) res.write(`data: ${c}\n\n`);
      res.end("data: [DONE]\n\n");
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  // Completion requests only; the title requests ask for no tools.
  const turns = () => requests.filter((r) => Array.isArray(r.tools) && r.tools.length > 0);
  return Object.assign(fake, {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    // The model listings the provider was asked for.
    listings,
    turns,
    last: () => requests.at(-1),
    push: (...entries) => queue.push(...entries),
    close: () => new Promise((r) => server.close(r)),
  });
}

// A prompt of one text block, and the text of a recorded chat message.
export const text = (t) => [{ type: "text", text: t }];
export const textOf = (m) =>
  typeof m.content === "string" ? m.content : (m.content ?? []).map((c) => c.text ?? "").join("");

// The system prompt and the tool results of one recorded request.
export const systemOf = (request) => request.messages.find((m) => m.role === "system")?.content ?? "";
export const toolResultsOf = (request) =>
  request.messages
    .filter((m) => m.role === "tool")
    .map((m) => (typeof m.content === "string" ? m.content : JSON.stringify(m.content)));

// The environment of `tovan acp` against the fake provider, nothing of the caller's but
// `cleanEnv()`. The program's HOME is its root unless a test gives one.
export function providerEnv(fake, extra = {}) {
  const env = cleanEnv();
  Object.assign(env, {
    TOVAN_PROVIDER: "openai",
    TOVAN_MODEL: "gpt-4o",
    OPENAI_API_KEY: "sk-test",
    TOVAN_DISABLE_SESSION_NAMING: "true",
  });
  if (fake) env.OPENAI_HOST = fake.url;
  return Object.assign(env, extra);
}

// Starts `tovan acp <args>` under a fresh root. `stdout` collects the raw bytes so a
// test can check that only ACP lines were written. A test that signals the program on
// purpose does so by `tovan.kill(signal)`, so that its end by that signal is no fault.
// The program under `root`, with a temporary folder of its own there (`tmp`): a root
// shared by several starts gets one for each.
export function startTovan({ args = [], env = providerEnv(), root = tempFolder() } = {}) {
  mkdirSync(root, { recursive: true });
  const tmp = mkdtempSync(join(root, "tmp-"));
  const child = spawn(program, ["acp", ...args], {
    env: { HOME: root, ...env, TOVAN_PATH_ROOT: root, TMPDIR: tmp },
    stdio: ["pipe", "pipe", "pipe"],
  });
  return watched(child, { root, tmp, name: "tovan acp" });
}

export const initializeParams = (caps = {}) => ({
  protocolVersion: acp.PROTOCOL_VERSION,
  clientCapabilities: {
    fs: { readTextFile: true, writeTextFile: true },
    terminal: true,
    _meta: { tovan: { customNotifications: true } },
    ...caps,
  },
  clientInfo: { name: "sdk-test", version: "1.0.0" },
});

// The updates a session received, and a way to wait for one. `custom` holds the
// program's own notifications as {method, params}; `log` holds both kinds in the
// order they came.
export class Updates {
  constructor() {
    this.all = [];
    this.custom = [];
    this.log = [];
    this.waiters = [];
    // The program's own notifications ("_tovan/unstable/session/update").
    this.own = [];
  }
  addCustom(method, params) {
    this.custom.push({ method, params });
    this.log.push({ method, params });
  }
  add(params) {
    this.all.push(params);
    this.log.push({ method: "session/update", params });
    this.waiters = this.waiters.filter((w) => {
      if (!w.pred(params)) return true;
      w.resolve(params);
      return false;
    });
  }
  ownOf(sessionId, kind) {
    return this.own.filter((u) => u.sessionId === sessionId && (!kind || u.update.sessionUpdate === kind));
  }
  of(sessionId, kind) {
    return this.all.filter((u) => u.sessionId === sessionId && (!kind || u.update.sessionUpdate === kind));
  }
  // The text of the session's updates of one kind, joined.
  text(sessionId, kind) {
    return this.of(sessionId, kind)
      .map((u) => u.update.content?.text ?? "")
      .join("");
  }
  clear() {
    this.all.length = 0;
    this.custom.length = 0;
    this.log.length = 0;
  }
  // The first update (seen already or coming) that matches.
  waitFor(pred, ms = 15000) {
    const seen = this.all.find(pred);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("no matching session update")), ms);
      this.waiters.push({ pred, resolve: (v) => (clearTimeout(timer), resolve(v)) });
    });
  }
}

// Runs `op(ctx, updates)` with the SDK's client connected to the program. `handlers`
// maps client methods ("fs/read_text_file", "session/request_permission", ...) to
// functions of the request params; `requests` records every request the program made.
export async function withClient(tovan, handlers, op) {
  const updates = new Updates();
  const requests = [];
  let app = acp.client({ name: "sdk-test" });
  app = app.onNotification("session/update", ({ params }) => updates.add(params));
  // The program's own notifications: every one in `custom` and `log`; its session updates
  // ("status_message", "message_usage", ...) also kept apart in `tovan`.
  updates.tovan = new Updates();
  app = app.onNotification("*", (n) => {
    updates.addCustom(n.method, n.params);
    if (n.method === "_tovan/unstable/session/update") {
      updates.tovan.add(n.params);
      updates.own.push(n.params);
    }
  });
  for (const method of Object.values(acp.CLIENT_METHODS)) {
    if (method === "session/update" || method === "elicitation/complete") continue;
    app = app.onRequest(method, async ({ params }) => {
      requests.push({ method, params });
      const handler = handlers[method];
      if (!handler) throw acp.RequestError?.methodNotFound?.(method) ?? new Error(`no handler for ${method}`);
      return handler(params);
    });
  }
  // The program's own requests to the client ("_tovan/unstable/..."), answered when given.
  for (const [method, handler] of Object.entries(handlers)) {
    if (Object.values(acp.CLIENT_METHODS).includes(method)) continue;
    app = app.onRequest(method, (p) => p, async ({ params }) => {
      requests.push({ method, params });
      return handler(params);
    });
  }
  const tee = new TransformStream({
    transform(c, controller) {
      tovan.out.stdout += new TextDecoder().decode(c);
      controller.enqueue(c);
    },
  });
  const stream = acp.ndJsonStream(Writable.toWeb(tovan.child.stdin), Readable.toWeb(tovan.child.stdout).pipeThrough(tee));
  return app.connectWith(stream, (ctx) => op(process.env.SDK_TRACE ? traced(ctx) : ctx, updates, requests));
}

// SDK_TRACE=1 names every request on standard error, to find the one that failed.
function traced(ctx) {
  return new Proxy(ctx, {
    get: (target, key) =>
      key === "request"
        ? (method, params) => (console.error("->", method), target.request(method, params))
        : Reflect.get(target, key),
  });
}

// One program from start to "quit": starts `tovan acp <args>` on `root`, initializes with
// `caps` (added to `initializeParams`' own) or exactly `clientCapabilities`, runs
// `op(ctx, updates, requests, tovan)`, then quits and expects it to end well (see
// `endProgram`). A failure closes the program's input; the root is the caller's to remove.
export async function serve({ root, env = providerEnv(), args = [], caps, clientCapabilities, handlers = {} }, op) {
  const tovan = startTovan({ args, env, root });
  try {
    await withClient(tovan, handlers, async (ctx, updates, requests) => {
      const params = initializeParams(caps);
      if (clientCapabilities) params.clientCapabilities = clientCapabilities;
      await ctx.request("initialize", params);
      await op(ctx, updates, requests, tovan);
      await ctx.request("quit", {});
    });
  } catch (e) {
    await endProgram(tovan).catch((end) => (e.message += `\nand then: ${end.message}`));
    throw e;
  }
  await endProgram(tovan);
  // A quit ends the process without its destructors: the sessions' temporary folders
  // still go.
  const left = readdirSync(tovan.tmp);
  if (left.length > 0) throw new Error(`tovan acp left ${left.join(", ")} in its temporary folder`);
  return tovan;
}

// Waits until `check()` gives something, or fails after `ms`.
export async function until(check, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const found = check();
    if (found) return found;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// The request fails with `code`, and with `data` (a value, or a check of it) when given.
export async function rejectsWith(promise, code, data) {
  try {
    await promise;
  } catch (e) {
    if (e.code !== code) throw new Error(`expected code ${code}, got ${e.code} ${e.message} ${JSON.stringify(e.data)}`);
    if (typeof data === "function") {
      if (!data(e.data)) throw new Error(`unexpected data ${JSON.stringify(e.data)}`);
    } else if (data !== undefined && e.data !== data) {
      throw new Error(`expected data ${JSON.stringify(data)}, got ${JSON.stringify(e.data)}`);
    }
    return e;
  }
  throw new Error(`expected error ${code}, got an answer`);
}

// Runs one test body, then its cleanup in reverse order; a failure of the body or of a
// program's end (see `endProgram`) sets the exit status.
export async function run(name, body) {
  const cleanup = [];
  const failed = (e) => {
    console.error(`${name}: FAILED`);
    console.error(e);
    process.exitCode = 1;
  };
  let ok = true;
  try {
    await body(cleanup);
  } catch (e) {
    ok = false;
    failed(e);
  } finally {
    for (const f of cleanup.reverse()) {
      try {
        await f();
      } catch (e) {
        if (!e?.programEnd) continue;
        ok = false;
        failed(e);
      }
    }
  }
  if (ok) console.log(`${name}: ok`);
}

// Ends the program at cleanup (see `endProgram` for `options`), then removes its root.
export function cleanupTovan(cleanup, tovan, options) {
  cleanup.push(async () => {
    try {
      await endProgram(tovan, options);
    } finally {
      // Removed once the program can no longer write into it.
      rmSync(tovan.root, { recursive: true, force: true });
    }
  });
}

// Every line the program wrote to standard output is a JSON-RPC message.
export function onlyAcpLines(text) {
  return text
    .split("\n")
    .filter((l) => l.length)
    .every((l) => {
      try {
        return JSON.parse(l).jsonrpc === "2.0";
      } catch {
        return false;
      }
    });
}

// The paths of the files under `root`, listed while the program may still run: a folder
// it removes meanwhile is passed over.
export function filesUnder(root) {
  const found = [];
  const walk = (folder) => {
    let entries = [];
    try {
      entries = readdirSync(folder, { withFileTypes: true });
    } catch (e) {
      if (e.code !== "ENOENT") throw e;
    }
    for (const entry of entries) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else found.push(path);
    }
  };
  walk(root);
  return found;
}

// The text of the file at `path`, or "" when the program renamed or removed it since it was listed (an
// atomic write's temporary, a rotated log).
export function fileText(path) {
  try {
    return readFileSync(path, "utf8");
  } catch (e) {
    if (e.code === "ENOENT") return "";
    throw e;
  }
}

// Every log record the program wrote under `root` (its JSON-lines ".log" files) whose
// text includes `part`.
export function logRecords(root, part) {
  const out = [];
  for (const path of filesUnder(root)) {
    if (!path.endsWith(".log")) continue;
    for (const line of fileText(path).split("\n")) {
      if (line.includes(part)) out.push(JSON.parse(line));
    }
  }
  return out;
}

// A 16-bit mono PCM WAV clip at 8 kHz: `samples` of a 440 Hz tone, or the header alone.
export function wavClip(samples = 0) {
  const b = Buffer.alloc(44 + samples * 2);
  b.write("RIFF", 0);
  b.writeUInt32LE(36 + samples * 2, 4);
  b.write("WAVEfmt ", 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(8000, 24);
  b.writeUInt32LE(16000, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36);
  b.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) b.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / 8000)), 44 + i * 2);
  return b;
}
