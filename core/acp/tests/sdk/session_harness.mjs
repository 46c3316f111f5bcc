// What the session and elicitation SDK tests share: `tovan acp` as a child on a folder of
// its own with a session/update log and client handlers, and a scripted provider that
// answers by a function of each request.
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { resolve } from "node:path";
import { Readable, Writable } from "node:stream";
import { pathToFileURL } from "node:url";

export async function loadSdk(peers) {
  const require = createRequire(resolve(peers, "package.json"));
  return import(pathToFileURL(require.resolve("@agentclientprotocol/sdk")).href);
}

// Every chat request is recorded; `reply(body)` gives {text} or {tool: name, args}.
export async function startFakeProvider(models) {
  const fake = { chats: [], modelLists: 0, reply: () => ({ text: "All fine." }) };
  const chunk = (delta, finish = null) =>
    `data: ${JSON.stringify({ id: "c1", object: "chat.completion.chunk", model: "m", choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      if (req.url.includes("/models")) {
        fake.modelLists += 1;
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify({ data: models.map((id) => ({ id, object: "model" })) }));
        return;
      }
      const parsed = JSON.parse(body);
      fake.chats.push(parsed);
      const answer = fake.reply(parsed);
      res.writeHead(200, { "content-type": "text/event-stream" });
      if (answer.tool) {
        res.write(chunk({ role: "assistant", tool_calls: [{ index: 0, id: `call_${fake.chats.length}`, type: "function", function: { name: answer.tool, arguments: JSON.stringify(answer.args ?? {}) } }] }));
        res.write(chunk({}, "tool_calls"));
      } else {
        res.write(chunk({ role: "assistant", content: answer.text }));
        res.write(chunk({}, "stop"));
      }
      res.end("data: [DONE]\n\n");
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  fake.url = `http://127.0.0.1:${server.address().port}`;
  fake.close = () => new Promise((r) => server.close(r));
  fake.last = () => fake.chats[fake.chats.length - 1];
  return fake;
}

// The system prompt and the tool results of one recorded chat request.
export const systemOf = (chat) => chat.messages.find((m) => m.role === "system")?.content ?? "";
export const toolResultsOf = (chat) =>
  chat.messages.filter((m) => m.role === "tool").map((m) => (typeof m.content === "string" ? m.content : JSON.stringify(m.content)));

export function providerEnv(fake, root) {
  return {
    ...process.env,
    TOVAN_PATH_ROOT: root,
    TOVAN_PROVIDER: "openai",
    TOVAN_MODEL: "gpt-4o",
    OPENAI_API_KEY: "sk-test",
    OPENAI_HOST: fake.url,
    TOVAN_DISABLE_SESSION_NAMING: "true",
  };
}

// Runs `op(ctx, updates)` against a fresh server process; `updates` collects every
// session/update in arrival order. The process must end with status 0 after "quit".
export async function withServer(acp, program, env, { clientCapabilities = {}, handlers = {} } = {}, op) {
  const child = spawn(program, ["acp"], { env, stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((r) => child.on("exit", (code) => r(code)));
  const updates = [];
  let app = acp.client({ name: "sdk-test" }).onNotification("session/update", ({ params }) => {
    updates.push(params);
  });
  for (const [method, handler] of Object.entries(handlers)) app = app.onRequest(method, handler);
  try {
    const stream = acp.ndJsonStream(Writable.toWeb(child.stdin), Readable.toWeb(child.stdout));
    await app.connectWith(stream, async (ctx) => {
      await ctx.request("initialize", {
        protocolVersion: acp.PROTOCOL_VERSION,
        clientCapabilities,
        clientInfo: { name: "sdk-test", version: "1.0.0" },
      });
      // SDK_TRACE=1 names every request on standard error, to find the one that failed.
      const traced = process.env.SDK_TRACE
        ? new Proxy(ctx, {
            get: (target, key) =>
              key === "request"
                ? (method, params) => (console.error("->", method), target.request(method, params))
                : Reflect.get(target, key),
          })
        : ctx;
      await op(traced, updates);
      await ctx.request("quit", {});
    });
    let timer;
    const code = await Promise.race([exited, new Promise((r) => (timer = setTimeout(() => r("timeout"), 15000)))]);
    clearTimeout(timer);
    if (code !== 0) throw new Error(`server ended with ${code} after quit`);
  } catch (e) {
    child.kill("SIGKILL");
    throw e;
  }
}

// Waits until `pick(updates)` gives something, or fails after `ms`.
export async function waitFor(updates, pick, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const found = pick(updates);
    if (found) return found;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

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

export const textOf = (updates, sessionId, kind) =>
  updates
    .filter((u) => u.sessionId === sessionId && u.update.sessionUpdate === kind)
    .map((u) => u.update.content?.text ?? "")
    .join("");
