// `tovan serve` over raw HTTP: refusals at start, the key table, the origin policy on
// WebSocket upgrades and CORS preflights, the probe routes, and bad input that leaves
// the server and other connections as they were.
import assert from "node:assert/strict";
import { existsSync, rmSync } from "node:fs";
import { join } from "node:path";
import { execFileSync, spawn } from "node:child_process";
import { connect } from "node:net";

import {
  endProgram, initializeParams, KEY, logText, program, providerEnv, run, send, serveExits, startServe, tempFolder, until,
  upgradeHeaders, watched, withStream, wsStream,
} from "./serve_harness.mjs";

async function serving(cleanup, options = {}) {
  const server = await startServe(options);
  cleanup.push(async () => {
    await server.stop();
    rmSync(server.root, { recursive: true, force: true });
  });
  return server;
}

await run("refusals before anything is served", async () => {
  const cases = [
    [{}, "TOVAN_SERVER__SECRET_KEY must be set to start `tovan serve`; pass --dangerously-unauthenticated to run without ACP authentication"],
    [{ key: "   " }, "TOVAN_SERVER__SECRET_KEY must be set"],
    [{ args: ["--allowed-origin", "*"] }, "TOVAN_SERVER__SECRET_KEY must be set"],
    [{ key: KEY, args: ["--allowed-origin", "*"] }, "--allowed-origin must be a non-wildcard Origin value"],
    [{ key: KEY, args: ["--allowed-origin", "   "] }, "--allowed-origin must be a non-wildcard Origin value"],
    // The control character is shown, not written raw.
    [{ key: KEY, args: ["--allowed-origin", "http://a\x01b"] }, "invalid --allowed-origin value `http://a^Ab`: failed to parse header value"],
    [{ key: KEY, args: ["--host", "local host"] }, "invalid socket address syntax"],
    [{ key: KEY, args: ["--host", "[::1"] }, "invalid socket address syntax"],
    [{ key: KEY, args: ["--tls-key-path", "/nonexistent/key.pem"] }, "Both TOVAN_TLS_CERT_PATH and TOVAN_TLS_KEY_PATH must be set, or neither"],
  ];
  for (const [options, message] of cases) {
    const got = await serveExits({ ...options, args: ["--port", "0", ...(options.args ?? [])] });
    assert.equal(got.code, 1, `${JSON.stringify(options)}: ${got.stderr}`);
    assert.ok(got.stderr.includes(`Error: ${message}`), `${JSON.stringify(options)}: ${got.stderr}`);
  }
});

await run("the secret key: header and first token, each compared exactly", async (cleanup) => {
  const server = await serving(cleanup, { key: `  ${KEY} ` });
  const get = (path, headers = {}) => send(server, { path, headers: { Accept: "text/event-stream", ...headers } });
  // 400 means the key passed and the endpoint itself answered (no connection id).
  const table = [
    ["/acp", {}, 401],
    ["/acp", { "x-secret-key": KEY }, 400],
    ["/acp", { "X-Secret-Key": KEY.toUpperCase() }, 401],
    ["/acp", { "X-Secret-Key": KEY.slice(0, -1) + "X" }, 401],
    // A wrong key is refused whatever else the request carries.
    [`/acp?token=${KEY}`, { "X-Secret-Key": "wrong" }, 401],
    [`/acp?token=${KEY}`, { "X-Secret-Key": "caf\u00e9" }, 401],
    ["/acp?token=wrong", { "X-Secret-Key": KEY }, 401],
    [`/acp?token=${KEY}`, { "X-Secret-Key": KEY }, 400],
    [`/acp?token=wrong&token=${KEY}`, {}, 401],
    [`/acp?a=1&token=${encodeURIComponent(KEY)}`, {}, 400],
    ["/acp?token=", {}, 401],
  ];
  for (const [path, headers, status] of table) {
    const r = await get(path, headers);
    assert.equal(r.status, status, `${path} ${JSON.stringify(headers)}`);
    if (status === 401) assert.equal(r.body, "");
  }
  // Probes need no key.
  for (const path of ["/health", "/status"]) {
    const r = await send(server, { path, headers: { Origin: "https://example.com" } });
    assert.equal(r.status, 200);
    assert.equal(r.body, "ok");
    assert.equal(r.headers["content-type"], "text/plain; charset=utf-8");
    assert.equal(r.headers["access-control-allow-origin"], "*");
    assert.equal(r.headers["access-control-expose-headers"], undefined);
  }
});

await run("a key with a space, given as + or %20 in the token", async (cleanup) => {
  const server = await serving(cleanup, { key: "two words" });
  for (const token of ["two+words", "two%20words"]) {
    const r = await send(server, { path: `/acp?token=${token}`, headers: { Accept: "text/event-stream" } });
    assert.equal(r.status, 400, token);
  }
});

// WebSocket upgrades with an Origin, under the default policy (key required) and with
// one --allowed-origin.
await run("origin policy on WebSocket upgrades", async (cleanup) => {
  const defaults = await serving(cleanup);
  const exact = await serving(cleanup, { args: ["--allowed-origin", " http://127.0.0.1:5173 "] });
  const upgrade = (server, origin) =>
    send(server, { path: `/acp?token=${KEY}`, headers: upgradeHeaders(origin === undefined ? {} : { Origin: origin }) });
  const table = [
    [defaults, undefined, 101],
    [defaults, "null", 101],
    [defaults, "file://", 101],
    [defaults, "file:///home/x", 403],
    [defaults, "http://127.9.9.9", 101],
    [defaults, "https://[::1]:3000", 101],
    [defaults, "http://LocalHost:3000", 101],
    [defaults, "http://127.1", 101],
    [defaults, "http://[::ffff:127.0.0.1]", 403],
    [defaults, "ws://localhost", 403],
    [defaults, "http://localhost.example.com", 403],
    [defaults, "http://evil-localhost", 403],
    [defaults, "https://example.com", 403],
    [exact, "http://127.0.0.1:5173", 101],
    [exact, "http://127.0.0.1:5174", 403],
    [exact, "http://localhost:5173", 403],
    [exact, "http://127.0.0.1:5173/", 403],
    [exact, "null", 403],
  ];
  for (const [server, origin, status] of table) {
    const r = await upgrade(server, origin);
    assert.equal(r.status, status, `${server === exact ? "exact" : "defaults"} ${origin}`);
    if (status === 101) assert.ok(r.headers["acp-connection-id"]);
    if (status === 403) assert.equal(r.body, "");
  }
  // Not an upgrade: the guard lets it through whatever the origin.
  const notUpgrade = await send(exact, {
    path: `/acp?token=${KEY}`,
    headers: { ...upgradeHeaders({ Origin: "https://example.com" }), Upgrade: "websocket2", Accept: "text/event-stream" },
  });
  assert.equal(notUpgrade.status, 400);
});

await run("CORS on /acp and on the probes", async (cleanup) => {
  const defaults = await serving(cleanup);
  const exact = await serving(cleanup, { args: ["--allowed-origin", "https://app.example"] });
  const preflight = (server, origin, path = "/acp") =>
    send(server, {
      method: "OPTIONS",
      path,
      headers: { Origin: origin, "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "x-secret-key" },
    });
  const allowed = await preflight(defaults, "http://localhost:5173");
  assert.equal(allowed.status, 200);
  assert.equal(allowed.headers["access-control-allow-origin"], "http://localhost:5173");
  assert.equal(allowed.headers["access-control-allow-methods"], "GET,POST,DELETE,OPTIONS");
  assert.equal(
    allowed.headers["access-control-allow-headers"],
    "content-type,accept,x-secret-key,acp-connection-id,acp-session-id,sec-websocket-version,sec-websocket-key,connection,upgrade",
  );
  for (const [server, origin] of [[defaults, "https://example.com"], [exact, "http://localhost:5173"]]) {
    const refused = await preflight(server, origin);
    assert.equal(refused.headers["access-control-allow-origin"], undefined, origin);
    assert.equal(refused.headers["access-control-allow-methods"], undefined, origin);
  }
  assert.equal((await preflight(exact, "https://app.example")).headers["access-control-allow-origin"], "https://app.example");
  // Answers of /acp expose the connection headers to an allowed origin.
  const init = await send(defaults, {
    method: "POST",
    path: "/acp",
    headers: { "Content-Type": "application/json", "X-Secret-Key": KEY, Origin: "http://127.0.0.1:8080" },
    body: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "initialize", params: initializeParams() }),
  });
  assert.equal(init.status, 200);
  assert.equal(init.headers["access-control-allow-origin"], "http://127.0.0.1:8080");
  assert.equal(init.headers["access-control-expose-headers"], "acp-connection-id,acp-session-id");
  // The probes allow every origin, also under an exact list.
  const probe = await preflight(exact, "https://anything.example", "/health");
  assert.equal(probe.headers["access-control-allow-origin"], "*");
  assert.equal(probe.headers["access-control-allow-headers"], "content-type,accept,x-secret-key");
});

await run("paths, methods and bad bodies", async (cleanup) => {
  const server = await serving(cleanup);
  const json = { "Content-Type": "application/json", "X-Secret-Key": KEY };
  assert.equal((await send(server, { path: "/" })).status, 404);
  assert.equal((await send(server, { path: "/acp/" })).status, 404);
  assert.equal((await send(server, { method: "POST", path: "/health" })).status, 405);
  const head = await send(server, { method: "HEAD", path: "/status" });
  assert.equal(head.status, 200);
  assert.equal(head.body, "");
  const plain = await send(server, { method: "POST", path: "/acp", headers: { ...json, "Content-Type": "text/plain" }, body: "{}" });
  assert.equal(plain.status, 415);
  assert.equal(plain.body, "Content-Type must be application/json");
  const big = await send(server, { method: "POST", path: "/acp", headers: json, body: "x".repeat(16 * 1024 * 1024 + 1) });
  assert.equal(big.status, 413);
  assert.equal(big.body, "POST body too large");
  const junk = await send(server, { method: "POST", path: "/acp", headers: json, body: "{not json" });
  assert.equal(junk.status, 400);
  assert.deepEqual(JSON.parse(junk.body), { jsonrpc: "2.0", id: null, error: { code: -32700, message: "Parse error" } });
  const noConnection = await send(server, { method: "POST", path: "/acp", headers: json, body: JSON.stringify({ jsonrpc: "2.0", method: "x" }) });
  assert.equal(noConnection.status, 400);
  assert.equal(noConnection.body, "Acp-Connection-Id header required");
  const unknown = await send(server, { method: "GET", path: "/acp", headers: { ...json, Accept: "text/event-stream", "acp-connection-id": "nope" } });
  assert.equal(unknown.status, 404);
  const notSse = await send(server, { method: "GET", path: "/acp", headers: { ...json, Accept: "application/json" } });
  assert.equal(notSse.status, 406);
  assert.equal(notSse.body, "client must accept text/event-stream");
  // curl sees the same probe.
  const probe = execFileSync("curl", ["-s", "-i", `${server.url}/health`], { encoding: "utf8" });
  assert.match(probe, /^HTTP\/1\.1 200 OK/);
  assert.match(probe, /\r\n\r\nok$/);
});

await run("websocket: junk frames answered, an oversized frame closes only its connection", async (cleanup) => {
  const server = await serving(cleanup);
  const url = `ws://127.0.0.1:${server.port}/acp?token=${KEY}`;
  const open = (u) =>
    new Promise((res, rej) => {
      const ws = new WebSocket(u);
      ws.onopen = () => res(ws);
      ws.onerror = (e) => rej(e);
    });
  const next = (ws) => new Promise((res) => ws.addEventListener("message", (m) => res(JSON.parse(m.data)), { once: true }));
  const a = await open(url);
  const b = await open(url);
  const answer = next(a);
  a.send("{not json");
  const got = await answer;
  assert.equal(got.error.code, -32700);
  assert.equal(got.error.message, "Parse error");
  assert.strictEqual(got.id, null);
  const closed = new Promise((res) => b.addEventListener("close", res, { once: true }));
  b.send("x".repeat(16 * 1024 * 1024 + 1));
  await closed;
  // The first connection still works: initialize answers on it.
  const init = next(a);
  a.send(JSON.stringify({ jsonrpc: "2.0", id: 7, method: "initialize", params: initializeParams() }));
  assert.equal((await init).id, 7);
  a.close();
  assert.equal((await send(server, { path: "/health" })).status, 200);
});

await run("unauthenticated mode: no key asked on /acp", async (cleanup) => {
  const server = await serving(cleanup, { key: null, args: ["--dangerously-unauthenticated"] });
  const r = await send(server, { path: "/acp", headers: { Accept: "text/event-stream" } });
  assert.equal(r.status, 400);
  const origin = await send(server, { path: "/acp", headers: upgradeHeaders({ Origin: "null" }) });
  assert.equal(origin.status, 403);
  const loopback = await send(server, { path: "/acp", headers: upgradeHeaders({ Origin: "http://127.0.0.1:8080" }) });
  assert.equal(loopback.status, 101);
  await until(() => logText(server.root).includes(
    "TOVAN_SERVER__SECRET_KEY is not set and --dangerously-unauthenticated was passed; the ACP endpoint will accept unauthenticated connections"),
  "the unauthenticated warning");
  // The app proxy still wants a secret: the key made for this start, which no client knows.
  for (const secret of ["", "tovan-acp-", KEY]) {
    const page = await send(server, { path: `/mcp-app-proxy?secret=${encodeURIComponent(secret)}` });
    assert.equal(page.status, 401, secret);
    assert.equal(page.body, "Unauthorized", secret);
  }
});

await run("a configured key is asked for even with --dangerously-unauthenticated", async (cleanup) => {
  const server = await serving(cleanup, { args: ["--dangerously-unauthenticated"] });
  const headers = { Accept: "text/event-stream" };
  assert.equal((await send(server, { path: "/acp", headers })).status, 401);
  assert.equal((await send(server, { path: "/acp", headers: { ...headers, "X-Secret-Key": KEY } })).status, 400);
  assert.ok(logText(server.root).includes("Starting ACP server on http://"), "the start line is logged");
  assert.doesNotMatch(logText(server.root), /--dangerously-unauthenticated was passed/);
});

await run("IPv6 loopback host", async (cleanup) => {
  const server = await serving(cleanup, { args: ["--host", "[::1]"], probeHost: "::1" });
  const r = await send(server, { path: "/status", host: "::1" });
  assert.equal(r.status, 200);
  await assert.rejects(send(server, { path: "/status", host: "127.0.0.1" }));
  assert.ok(logText(server.root).includes(`Starting ACP server on http://[::1]:${server.port}`));
});

// A WebSocket client that asks a lot and never reads: its answers pile up for it alone.
await run("a client that stops reading holds up only itself", async (cleanup) => {
  const server = await serving(cleanup);
  const stalled = connect(server.port, "127.0.0.1");
  cleanup.push(() => stalled.destroy());
  await new Promise((r) => stalled.once("connect", r));
  stalled.write(
    `GET /acp?token=${KEY} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n` +
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
  );
  await new Promise((r) => stalled.once("data", r));
  stalled.pause();
  // Masked client text frames, each asking for a method that does not exist under a long
  // id, which every answer repeats: megabytes the client never reads.
  const frame = (text) => {
    const payload = Buffer.from(text);
    const mask = Buffer.from([1, 2, 3, 4]);
    const head = payload.length < 126 ? Buffer.from([0x81, 0x80 | payload.length]) : Buffer.from([0x81, 0x80 | 126, payload.length >> 8, payload.length & 255]);
    const body = Buffer.from(payload.map((b, i) => b ^ mask[i % 4]));
    return Buffer.concat([head, mask, body]);
  };
  const padding = "x".repeat(2000);
  const burst = [];
  for (let i = 0; i < 4000; i++) burst.push(frame(JSON.stringify({ jsonrpc: "2.0", id: `${i}-${padding}`, method: "_tovan/unstable/none" })));
  stalled.write(Buffer.concat(burst));
  await new Promise((r) => setTimeout(r, 500));
  // Another client is served as usual meanwhile.
  await withStream(wsStream(server), {}, async (ctx) => {
    const init = await ctx.request("initialize", initializeParams());
    assert.equal(init.agentInfo.name, "tovan");
  });
  assert.equal((await send(server, { path: "/health" })).status, 200);
});

await run("port 0: the start line shows the port the system chose", async () => {
  const root = tempFolder("tovan-serve-");
  const env = { ...providerEnv(), HOME: root, TOVAN_SERVER__SECRET_KEY: KEY, TOVAN_PATH_ROOT: root };
  const server = watched(spawn(program, ["serve", "--port", "0"], { env, stdio: ["ignore", "ignore", "pipe"] }), {
    root,
    name: "tovan serve",
  });
  try {
    const said = await until(() => /Starting ACP server on http:\/\/127\.0\.0\.1:(\d+)\n/.exec(server.out.stderr), "the start line");
    const port = Number(said[1]);
    assert.notEqual(port, 0);
    assert.equal((await send({ url: "http://127.0.0.1", port }, { path: "/health" })).status, 200);
    await until(() => logText(root).includes(`Starting ACP server on http://127.0.0.1:${port}`), "the logged start line");
  } finally {
    await endProgram(server, { how: "interrupt" }).finally(() => rmSync(root, { recursive: true, force: true }));
  }
});
