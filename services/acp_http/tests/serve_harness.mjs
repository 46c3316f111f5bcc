// What the `tovan serve` tests share: the program on a free loopback port under a fresh
// TOVAN_PATH_ROOT, raw HTTP requests, and the ACP SDK's WebSocket and HTTP clients.
//
//   node <test>.mjs <tests/peers folder> <tovan program>
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from "node:fs";
import { request as httpRequest } from "node:http";
import { request as httpsRequest } from "node:https";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

import {
  acp,
  endProgram,
  fakeOpenAI,
  filesUnder,
  initializeParams,
  peers,
  program,
  providerEnv,
  run,
  serve,
  tempFolder,
  fileText,
  Updates,
  watched,
} from "../../acp/tests/sdk/harness.mjs";

export * from "../../acp/tests/sdk/harness.mjs";

const require = createRequire(resolve(peers, "package.json"));
const sdkPart = async (name) => import(pathToFileURL(require.resolve(`@agentclientprotocol/sdk/${name}`)).href);
export const wsClient = await sdkPart("experimental/ws-client");
export const httpClient = await sdkPart("experimental/http-client");

export const KEY = "serve-test-key-0123456789";

export function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.once("error", rej);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

// The listening sockets' inodes on a loopback TCP port, from the kernel's tables.
function listeningInodes(port) {
  const hex = port.toString(16).toUpperCase().padStart(4, "0");
  const inodes = new Set();
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let text = "";
    try {
      text = readFileSync(table, "utf8");
    } catch {
      continue;
    }
    for (const line of text.split("\n").slice(1)) {
      const cols = line.trim().split(/\s+/);
      // local address, state 0A (LISTEN), inode
      if (cols.length > 9 && cols[1].endsWith(`:${hex}`) && cols[3] === "0A") inodes.add(cols[9]);
    }
  }
  return inodes;
}

// Whether the process itself holds the socket listening on the port. A free port is only
// free when it was asked for: another test's server may take it before ours binds, and its
// /health answers 200 too.
function listensOn(pid, port) {
  const inodes = listeningInodes(port);
  if (inodes.size === 0) return false;
  let targets = [];
  try {
    targets = descriptorsOf(pid);
  } catch {
    return false;
  }
  return targets.some((target) => {
    const m = /^socket:\[(\d+)\]$/.exec(target);
    return m !== null && inodes.has(m[1]);
  });
}

// A process's open descriptors, as the targets they point at; throws once it is gone.
export function descriptorsOf(pid) {
  const dir = `/proc/${pid}/fd`;
  const out = [];
  for (const name of readdirSync(dir)) {
    try {
      out.push(readlinkSync(`${dir}/${name}`));
    } catch {}
  }
  return out;
}

// Starts `tovan serve --port <free> <args>`; resolves once the program itself listens on the
// port and /health answers, or rejects with the program's output when it ends first. A port
// taken by someone else between the pick and the bind is picked again.
// `unset` names variables of the provider environment to leave out.
export async function startServe(options = {}) {
  for (let attempt = 1; ; attempt++) {
    const root = options.root ?? tempFolder("tovan-serve-");
    const started = await startServeOnce({ ...options, root });
    if (started.server) return started.server;
    if (attempt === 5 || !started.portTaken) throw started.error;
    if (options.root === undefined) rmSync(root, { recursive: true, force: true });
  }
}

async function startServeOnce({ args = [], env = {}, unset = [], root, scheme = "http", key = KEY, probeHost = "127.0.0.1" } = {}) {
  const port = await freePort();
  const base = providerEnv(undefined, env);
  for (const name of unset) delete base[name];
  delete base.TOVAN_SERVER__SECRET_KEY;
  // null: no key at all.
  if (key !== null) base.TOVAN_SERVER__SECRET_KEY = key;
  // A temporary folder of its own, which it leaves as it found it (a root shared by
  // several starts gets one for each).
  mkdirSync(root, { recursive: true });
  const tmp = mkdtempSync(join(root, "tmp-"));
  const child = spawn(program, ["serve", "--port", String(port), ...args], {
    env: { HOME: root, ...base, TOVAN_PATH_ROOT: root, TMPDIR: tmp },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const server = watched(child, { root, port, url: `${scheme}://127.0.0.1:${port}`, name: "tovan serve" });
  const { out, exited } = server;
  child.stdout.on("data", (d) => (out.stdout += d));
  // Ended as a user ends it, by Ctrl+C; see `endProgram` for what counts as a fault. The
  // sessions' temporary folders go with it.
  server.stop = async () => {
    const code = await endProgram(server, { how: "interrupt" });
    const left = readdirSync(tmp);
    if (left.length > 0) throw new Error(`tovan serve left ${left.join(", ")} in its temporary folder`);
    return code;
  };
  let ended = false;
  exited.then(() => (ended = true));
  for (let i = 0; i < 300; i++) {
    if (ended) {
      const portTaken = /Failed to listen on/.test(out.stderr) && /in use/i.test(out.stderr);
      return { portTaken, error: new Error(`tovan serve ended early: ${out.stderr}`) };
    }
    if (listensOn(child.pid, port)) {
      try {
        const r = await send(server, { path: "/health", host: probeHost });
        if (r.status === 200) return { server };
      } catch {}
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  const stopped = await server.stop().then(() => "", (e) => `; then ${e.message}`);
  return { error: new Error(`tovan serve did not answer: ${out.stderr}${stopped}`) };
}

// `startServe`, stopped and its root removed at the test's cleanup.
export async function serving(cleanup, options = {}) {
  const server = await startServe(options);
  cleanup.push(async () => {
    await server.stop();
    rmSync(server.root, { recursive: true, force: true });
  });
  return server;
}

// Runs `tovan serve <args>` expecting it to end; gives its status and output.
export async function serveExits({ args = [], env = {}, key } = {}) {
  const base = providerEnv(undefined, env);
  delete base.TOVAN_SERVER__SECRET_KEY;
  if (key !== undefined) base.TOVAN_SERVER__SECRET_KEY = key;
  const root = tempFolder("tovan-serve-");
  const child = spawn(program, ["serve", ...args], { env: { HOME: root, ...base, TOVAN_PATH_ROOT: root }, stdio: ["ignore", "pipe", "pipe"] });
  const ran = watched(child, { root, name: "tovan serve" });
  ran.child.stdout.on("data", (d) => (ran.out.stdout += d));
  try {
    // The status is the test's to check; a crash, a sanitizer report or a hang is not.
    const code = await endProgram(ran, { status: null });
    return { code, ...ran.out };
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

// One raw request: any method, headers and body; gives status, headers and body text.
export function send(server, { method = "GET", path = "/", headers = {}, body, ca, host = "127.0.0.1" } = {}) {
  const secure = server.url.startsWith("https");
  return new Promise((res, rej) => {
    const req = (secure ? httpsRequest : httpRequest)(
      { host, port: server.port, method, path, headers, ca, rejectUnauthorized: ca !== undefined, agent: false },
      (r) => {
        let text = "";
        r.setEncoding("utf8");
        r.on("data", (d) => (text += d));
        r.on("end", () => res({ status: r.statusCode, headers: r.headers, body: text }));
      },
    );
    // A WebSocket handshake ends at 101; the socket is dropped at once.
    req.on("upgrade", (r, socket) => {
      socket.destroy();
      res({ status: r.statusCode, headers: r.headers, body: "" });
    });
    req.on("error", rej);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// The SDK's client over `stream`; `handlers` answer the agent's requests.
export async function withStream(stream, handlers, op) {
  const updates = new Updates();
  const requests = [];
  let app = acp.client({ name: "serve-test" });
  app = app.onNotification("session/update", ({ params }) => updates.add(params));
  for (const method of Object.values(acp.CLIENT_METHODS)) {
    if (method === "session/update" || method === "elicitation/complete") continue;
    app = app.onRequest(method, async ({ params }) => {
      requests.push({ method, params });
      const handler = handlers[method];
      if (!handler) throw new Error(`no handler for ${method}`);
      return handler(params);
    });
  }
  return app.connectWith(stream, (ctx) => op(ctx, updates, requests));
}

export const upgradeHeaders = (extra = {}) => ({
  Connection: "Upgrade",
  Upgrade: "websocket",
  "Sec-WebSocket-Version": "13",
  "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
  ...extra,
});

export function wsStream(server, options = {}) {
  const scheme = server.url.startsWith("https") ? "wss" : "ws";
  return wsClient.createWebSocketStream(`${scheme}://127.0.0.1:${server.port}/acp?token=${encodeURIComponent(KEY)}`, options);
}

export function httpStream(server, options = {}) {
  return httpClient.createHttpStream(`${server.url}/acp`, { headers: { "X-Secret-Key": KEY }, ...options });
}

// Everything the program logged under its root (the JSON-lines files of the log folder).
export function logText(root) {
  return filesUnder(root)
    .filter((path) => path.includes("logs"))
    .map(fileText)
    .join("");
}

// One script run twice: over `tovan acp` (stdio, to its "quit") and over `tovan serve`
// (WebSocket), as the tests "<name> over tovan acp" and "<name> over tovan serve", each
// on a fresh root with a fake provider of its own (none when `fake` is false; otherwise
// its script and options). `env` is added to the provider environment and `unset` taken
// out of it; `prepare(root)` plants files first, and `env` may be a function of what it
// gave. The script gets `(ctx, { root, fake, planted })`.
export async function onBothTransports(name, options, script) {
  const { args = [], env = {}, unset = [], fake: fakeArgs = [[]], prepare = () => undefined, chdir = false } = options;
  const suffix = args.length ? ` ${args.join(" ")}` : "";
  const setUp = async (cleanup, root) => {
    const fake = fakeArgs ? await fakeOpenAI(...fakeArgs) : undefined;
    if (fake) cleanup.push(() => fake.close());
    cleanup.push(() => rmSync(root, { recursive: true, force: true }));
    if (chdir) process.chdir(root);
    const planted = prepare(root);
    const extra = typeof env === "function" ? env(planted) : env;
    return { root, fake, planted, extra: fake ? { OPENAI_HOST: fake.url, ...extra } : extra };
  };
  await run(`${name} over tovan acp${suffix}`, async (cleanup) => {
    const given = await setUp(cleanup, tempFolder());
    const e = providerEnv(given.fake, given.extra);
    for (const variable of unset) delete e[variable];
    await serve({ root: given.root, env: e, args }, (ctx) => script(ctx, given));
  });
  await run(`${name} over tovan serve${suffix}`, async (cleanup) => {
    const given = await setUp(cleanup, tempFolder("tovan-serve-"));
    const server = await startServe({ args, env: given.extra, unset, root: given.root });
    cleanup.push(() => server.stop());
    await withStream(wsStream(server), {}, async (ctx) => {
      await ctx.request("initialize", initializeParams());
      await script(ctx, given);
    });
  });
}
