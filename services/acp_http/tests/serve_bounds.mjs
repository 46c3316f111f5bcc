// What one peer of `tovan serve` may hold, with the time-outs set short: half-open
// requests and idle sockets are closed, HTTP ACP connections never ended by DELETE
// expire, and WebSocket clients that come and go leave no more database handles open
// than the session store's pool holds, and no extension process of their sessions. A
// client that asks too much at once has the requests over its bound refused.
import assert from "node:assert/strict";
import { readdirSync, readFileSync, rmSync } from "node:fs";
import { Agent } from "node:http";
import { request as httpRequest } from "node:http";
import { connect } from "node:net";
import { join, resolve } from "node:path";
import { DatabaseSync } from "node:sqlite";

import {
  descriptorsOf,
  httpStream,
  initializeParams,
  KEY,
  peers,
  run,
  send,
  startServe,
  until,
  withStream,
  wsStream,
} from "./serve_harness.mjs";

// The pool's most connections: its readers (`max_connections` of the SQLite pool) and
// its one writer.
const POOL_SIZE = 11;

const SHORT = {
  TOVAN_SERVE_HEADER_TIMEOUT_SECS: "1",
  TOVAN_SERVE_IDLE_TIMEOUT_SECS: "2",
  TOVAN_SERVE_SESSION_TIMEOUT_SECS: "3",
};

async function serving(cleanup, env = SHORT) {
  const server = await startServe({ env });
  cleanup.push(async () => {
    await server.stop();
    rmSync(server.root, { recursive: true, force: true });
  });
  return server;
}

// The serve process's open descriptors, as the targets they point at.
const descriptors = (server) => descriptorsOf(server.child.pid);
const sockets = (server) => descriptors(server).filter((t) => t.startsWith("socket:")).length;
const databases = (server) => descriptors(server).filter((t) => t.endsWith("/sessions.db")).length;

// The requests one connection may have waiting for their answers.
const IN_FLIGHT = 128;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const within = (promise, ms, what) =>
  Promise.race([promise, sleep(ms).then(() => Promise.reject(new Error(`timed out waiting for ${what}`)))]);

// Opens `count` sockets that each send part of a request's headers and wait.
async function halfOpen(server, count) {
  const opened = [];
  for (let i = 0; i < count; i++) {
    opened.push(
      new Promise((resolve, reject) => {
        const socket = connect(server.port, "127.0.0.1", () => {
          socket.write("POST /acp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Partial: ");
          resolve(socket);
        });
        socket.on("error", reject);
      }),
    );
  }
  const all = await Promise.all(opened);
  return all.map((socket) => ({
    socket,
    closed: new Promise((r) => {
      socket.on("close", () => r(Date.now()));
      socket.on("error", () => {});
    }),
  }));
}

await run("half-open requests and sockets that send nothing are closed after their time-outs", async (cleanup) => {
  const server = await serving(cleanup);
  const baseline = sockets(server);
  const started = Date.now();
  const partial = await halfOpen(server, 50);
  const silent = [];
  for (let i = 0; i < 20; i++) {
    silent.push(
      await new Promise((resolve) => {
        const socket = connect(server.port, "127.0.0.1", () => resolve(socket));
        socket.on("error", () => {});
      }),
    );
  }
  const closedAt = await within(Promise.all(partial.map((p) => p.closed)), 10000, "half-open requests closed");
  // Closed by the server within the header time-out and some slack, not held for good.
  for (const at of closedAt) assert.ok(at - started < 6000, `closed after ${at - started} ms`);
  await within(Promise.all(silent.map((s) => new Promise((r) => (s.destroyed ? r() : s.on("close", r))))), 10000,
    "silent sockets closed");
  await until(() => sockets(server) <= baseline, "the server's sockets back to where they were");
  // The server still answers.
  assert.equal((await send(server, { path: "/health" })).status, 200);
});

await run("HTTP ACP connections without DELETE expire and give their descriptors back", async (cleanup) => {
  const server = await serving(cleanup);
  const headers = { "Content-Type": "application/json", "X-Secret-Key": KEY };
  const initialize = { jsonrpc: "2.0", id: 1, method: "initialize", params: initializeParams() };
  // One connection ended by DELETE first, so the session store is open in the baseline.
  const first = await send(server, { method: "POST", path: "/acp", headers, body: JSON.stringify(initialize) });
  assert.equal(first.status, 200, first.body);
  const deleted = await send(server, { method: "DELETE", path: "/acp",
    headers: { "X-Secret-Key": KEY, "acp-connection-id": first.headers["acp-connection-id"] } });
  assert.equal(deleted.status, 202);
  await sleep(300);
  const baseline = descriptors(server).length;
  // A keep-alive client holds its sockets, as a browser would, and says no DELETE.
  const agent = new Agent({ keepAlive: true, maxSockets: 40 });
  cleanup.push(() => agent.destroy());
  const post = (headers, body) =>
    new Promise((resolve, reject) => {
      const req = httpRequest(
        { host: "127.0.0.1", port: server.port, method: "POST", path: "/acp", agent,
          headers: { "Content-Type": "application/json", "X-Secret-Key": KEY, ...headers } },
        (r) => {
          let text = "";
          r.on("data", (d) => (text += d));
          r.on("end", () => resolve({ status: r.statusCode, headers: r.headers, body: text }));
        },
      );
      req.on("error", reject);
      req.end(JSON.stringify(body));
    });
  const ids = [];
  for (let round = 0; round < 3; round++) {
    const answers = await Promise.all(Array.from({ length: 40 }, () => post({}, initialize)));
    for (const a of answers) {
      assert.equal(a.status, 200, a.body);
      ids.push(a.headers["acp-connection-id"]);
    }
  }
  assert.equal(new Set(ids).size, 120);
  const held = descriptors(server).length;
  assert.ok(held >= baseline + 40, `held ${held}, baseline ${baseline}`);
  // A connection still in use lives on past the expiry. It is opened after the others, so
  // however long those took on a loaded machine it starts with its whole expiry ahead.
  const opened = await post({}, initialize);
  assert.equal(opened.status, 200, opened.body);
  const kept = opened.headers["acp-connection-id"];
  const ping = { jsonrpc: "2.0", method: "$/cancel_request", params: { requestId: 99 } };
  const expiryMs = Number(SHORT.TOVAN_SERVE_SESSION_TIMEOUT_SECS) * 1000;
  const started = Date.now();
  while (Date.now() - started < 2 * expiryMs) {
    assert.equal((await post({ "acp-connection-id": kept }, ping)).status, 202);
    await sleep(300);
  }
  const call = (id) =>
    send(server, { method: "POST", path: "/acp", body: JSON.stringify(ping),
      headers: { "Content-Type": "application/json", "X-Secret-Key": KEY, "acp-connection-id": id } });
  for (const id of ids.slice(0, 10)) {
    const r = await call(id);
    assert.equal(r.status, 404, r.body);
    assert.equal(r.body, "Unknown Acp-Connection-Id");
  }
  assert.equal((await call(kept)).status, 202);
  agent.destroy();
  await until(() => descriptors(server).length <= baseline + 2, `descriptors back near ${baseline}`, 15000);
});

await run("WebSocket clients that come and go leave the session store at its pool's size", async (cleanup) => {
  const server = await serving(cleanup);
  for (let round = 0; round < 3; round++) {
    await Promise.all(
      Array.from({ length: 12 }, () =>
        withStream(wsStream(server), {}, async (ctx) => {
          await ctx.request("initialize", initializeParams());
          await ctx.request("session/new", { cwd: server.root, mcpServers: [] });
        }),
      ),
    );
  }
  await sleep(500);
  const open = databases(server);
  assert.ok(open >= 1, `the store is open (${open} handles)`);
  assert.ok(open <= POOL_SIZE, `${open} sessions.db handles open after the clients left`);
});

// The processes below the serve process whose command line names `marker`.
function descendantsNaming(server, marker) {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {}
  }
  const below = (pid) => {
    for (let p = parents.get(pid); p; p = parents.get(p)) if (p === server.child.pid) return true;
    return false;
  };
  return [...parents.keys()].filter((pid) => {
    if (!below(pid)) return false;
    try {
      return readFileSync(`/proc/${pid}/cmdline`, "utf8").includes(marker);
    } catch {
      return false;
    }
  });
}

await run("a WebSocket client that leaves takes its sessions' extension processes with it", async (cleanup) => {
  const server = await serving(cleanup);
  const everything = {
    name: "everything",
    command: process.execPath,
    args: [resolve(peers, "node_modules/@modelcontextprotocol/server-everything/dist/index.js"), "stdio"],
    env: [],
  };
  const marker = "server-everything";
  let started = [];
  for (let round = 0; round < 2; round++) {
    await withStream(wsStream(server), {}, async (ctx) => {
      await ctx.request("initialize", initializeParams());
      for (let i = 0; i < 2; i++) {
        const made = await ctx.request("session/new", { cwd: server.root, mcpServers: [everything] });
        const result = made._meta.extensionResults.find((r) => r.name === "everything");
        assert.equal(result?.success, true, JSON.stringify(made._meta.extensionResults));
      }
      started = descendantsNaming(server, marker);
      assert.ok(started.length >= 2, `extension processes of the client's two sessions: ${started}`);
    });
    // Gone with the client, while the server runs on.
    await until(() => descendantsNaming(server, marker).length === 0, "the left client's extension processes to end");
    assert.equal((await send(server, { path: "/health" })).status, 200);
  }
});

// The requests wait because another process holds the store's write lock, so the ones
// over the bound are the only ones answered until it goes.
for (const [transport, open] of [["WebSocket", wsStream], ["HTTP", httpStream]]) {
  await run(`requests over a connection's bound are refused at once over ${transport}`, async (cleanup) => {
    const server = await serving(cleanup, {});
    await withStream(open(server), {}, async (ctx) => {
      await ctx.request("initialize", initializeParams());
      const made = () => ctx.request("session/new", { cwd: server.root, mcpServers: [] });
      await made();
      const db = new DatabaseSync(join(server.root, "data", "sessions", "sessions.db"));
      cleanup.push(() => db.close());
      db.exec("PRAGMA busy_timeout = 10000");
      db.exec("BEGIN IMMEDIATE");
      const settled = [];
      const asked = Array.from({ length: IN_FLIGHT + 20 }, (_, i) =>
        made().then(
          (answer) => settled.push({ i, answer }),
          (error) => settled.push({ i, error }),
        ),
      );
      try {
        await until(() => settled.length >= 20, "the requests over the bound to be refused", 60000);
        await sleep(500);
        assert.equal(settled.length, 20, JSON.stringify(settled.slice(20)));
        for (const { i, error } of settled) {
          assert.ok(i >= IN_FLIGHT, `request ${i} refused`);
          assert.equal(error?.code, -32000, JSON.stringify(error));
          assert.match(error.message, /Too many requests at once: 128 on this connection are still waiting/);
          assert.deepEqual(error.data, { limit: IN_FLIGHT });
        }
      } finally {
        db.exec("COMMIT");
      }
      await Promise.all(asked);
      const answered = settled.filter((s) => s.answer);
      assert.equal(answered.length, IN_FLIGHT);
      assert.equal(new Set(answered.map((s) => s.answer.sessionId)).size, IN_FLIGHT);
      // Answered requests give their room back.
      assert.ok((await made()).sessionId);
    });
  });
}
