// A client of `tovan serve` that leaves the agent's messages unread: once it has left more
// than its connection may queue, the connection ends (its socket is closed while the client
// still reads nothing), what was queued for it goes, and the server serves the next client.
// Over a WebSocket and over HTTP, whose session stream is the one left unread.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createServer as createHttpServer, request as httpRequest } from "node:http";
import { connect } from "node:net";

import {
  descriptorsOf,
  initializeParams,
  KEY,
  run,
  send,
  serving,
  until,
  withStream,
  wsStream,
} from "./serve_harness.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const within = (promise, ms, what) =>
  Promise.race([promise, sleep(ms).then(() => Promise.reject(new Error(`timed out waiting for ${what}`)))]);

// The serve process's open descriptors, as the targets they point at.
const descriptors = (server) => descriptorsOf(server.child.pid);

// A chat-completions stand-in whose answer to a turn streams `pieces` chunks of `piece`.
async function longAnswerModel(pieces, piece) {
  const server = createHttpServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", async () => {
      if (req.url.includes("/models")) {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify({ data: [{ id: "gpt-4o", object: "model" }] }));
        return;
      }
      res.writeHead(200, { "content-type": "text/event-stream" });
      const chunk = (delta, finish = null) =>
        `data: ${JSON.stringify({ id: "c1", object: "chat.completion.chunk", model: "gpt-4o",
          choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
      const parsed = JSON.parse(body || "{}");
      const long = JSON.stringify(parsed.messages ?? []).includes("stream a long answer");
      for (let i = 0; i < (long ? pieces : 1); i++) {
        // Written as the socket takes them, so the stand-in holds no copy of it all.
        if (!res.write(chunk({ content: long ? piece : "short answer" }))) await new Promise((r) => res.once("drain", r));
      }
      res.write(chunk({}, "stop"));
      res.end("data: [DONE]\n\n");
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

// Counts the agent's messages a client got and settles the answers it waits for.
function inbox() {
  const waiting = new Map();
  return {
    messages: 0,
    take(message) {
      this.messages += 1;
      if (message.id !== undefined && waiting.has(message.id)) {
        waiting.get(message.id)(message);
        waiting.delete(message.id);
      }
    },
    expect(id) {
      return new Promise((r) => waiting.set(id, r));
    },
    answered: (id) => !waiting.has(id),
  };
}

// A socket's reading side that a test can stop: the kernel's buffers fill, then the
// server's, while `pause` holds; `ended` settles once the socket is closed.
function reading(socket) {
  socket.on("error", () => {});
  const ended = new Promise((r) => socket.once("close", r));
  return { port: socket.localPort, pause: () => socket.pause(), resume: () => socket.resume(), ended };
}

// A WebSocket client on a plain socket, initialized. Its sessions' messages come on the
// one socket, so `reader` is that socket for every session.
async function rawWebSocket(server) {
  const socket = connect(server.port, "127.0.0.1");
  await new Promise((res, rej) => {
    socket.once("connect", res);
    socket.once("error", rej);
  });
  socket.write(`GET /acp?token=${encodeURIComponent(KEY)} HTTP/1.1\r\nHost: 127.0.0.1\r\n` +
    "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n" +
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  const box = inbox();
  const socketReading = reading(socket);
  let pending = Buffer.alloc(0);
  let fragments = [];
  let upgraded;
  const open = new Promise((r) => (upgraded = r));
  socket.on("data", (data) => {
    pending = Buffer.concat([pending, data]);
    if (upgraded) {
      const end = pending.indexOf("\r\n\r\n");
      if (end < 0) return;
      assert.match(pending.subarray(0, end).toString(), /^HTTP\/1\.1 101/);
      pending = pending.subarray(end + 4);
      upgraded();
      upgraded = undefined;
    }
    // The server's frames are unmasked; a text message may come in several frames.
    while (pending.length >= 2) {
      let length = pending[1] & 0x7f;
      let offset = 2;
      if (length === 126 && pending.length >= 4) [length, offset] = [pending.readUInt16BE(2), 4];
      else if (length === 127 && pending.length >= 10) [length, offset] = [Number(pending.readBigUInt64BE(2)), 10];
      else if (length >= 126) return;
      if (pending.length < offset + length) return;
      const [fin, opcode] = [pending[0] & 0x80, pending[0] & 0x0f];
      if (opcode === 1 || opcode === 0) fragments.push(pending.subarray(offset, offset + length));
      pending = pending.subarray(offset + length);
      if (fin && (opcode === 1 || opcode === 0)) {
        box.take(JSON.parse(Buffer.concat(fragments).toString()));
        fragments = [];
      }
    }
  });
  await open;
  let next = 0;
  const call = (method, params) => {
    const id = ++next;
    const answer = box.expect(id);
    const payload = Buffer.from(JSON.stringify({ jsonrpc: "2.0", id, method, params }));
    const mask = Buffer.from([1, 2, 3, 4]);
    const head = payload.length < 126 ? Buffer.from([0x81, 0x80 | payload.length])
      : Buffer.from([0x81, 0x80 | 126, payload.length >> 8, payload.length & 0xff]);
    socket.write(Buffer.concat([head, mask, payload.map((b, i) => b ^ mask[i % 4])]));
    return { id, answer };
  };
  assert.ok((await call("initialize", initializeParams()).answer).result);
  return { box, call, reader: async () => socketReading };
}

// An HTTP client, initialized: requests are POSTs, the answers and updates come on the
// connection's event stream and on one stream per session, which `reader` opens.
async function rawHttp(server) {
  const headers = { "Content-Type": "application/json", "X-Secret-Key": KEY };
  const initialize = { jsonrpc: "2.0", id: 0, method: "initialize", params: initializeParams() };
  const initialized = await send(server, { method: "POST", path: "/acp", headers, body: JSON.stringify(initialize) });
  assert.equal(initialized.status, 200, initialized.body);
  const connection = initialized.headers["acp-connection-id"];
  const box = inbox();
  const stream = (session) =>
    new Promise((res, rej) => {
      const req = httpRequest({ host: "127.0.0.1", port: server.port, path: "/acp", agent: false,
        headers: { Accept: "text/event-stream", "X-Secret-Key": KEY, "acp-connection-id": connection,
          ...(session ? { "acp-session-id": session } : {}) } }, (r) => {
        assert.equal(r.statusCode, 200);
        let text = "";
        r.setEncoding("utf8");
        r.on("error", () => {});
        r.on("data", (d) => {
          text += d;
          for (let end = text.indexOf("\n\n"); end >= 0; end = text.indexOf("\n\n")) {
            const event = text.slice(0, end);
            text = text.slice(end + 2);
            if (event.startsWith("data: ")) box.take(JSON.parse(event.slice(6)));
          }
        });
        const streamReading = reading(r.socket);
        res({ ...streamReading, pause: () => r.pause(), resume: () => r.resume() });
      });
      req.on("error", rej);
      req.end();
    });
  await stream();
  let next = 0;
  const call = (method, params) => {
    const id = ++next;
    const answer = box.expect(id);
    const session = params?.sessionId ? { "acp-session-id": params.sessionId } : {};
    const body = JSON.stringify({ jsonrpc: "2.0", id, method, params });
    const posted = send(server, { method: "POST", path: "/acp", body,
      headers: { ...headers, "acp-connection-id": connection, ...session } });
    return { id, answer: posted.then((r) => (assert.equal(r.status, 202, r.body), answer)) };
  };
  return { box, call, reader: stream };
}

// Whether the server still has the socket of its connection with a client's `port` open.
function holdsConnection(server, port) {
  const local = `:${server.port.toString(16).toUpperCase().padStart(4, "0")}`;
  const remote = `:${port.toString(16).toUpperCase().padStart(4, "0")}`;
  const inodes = new Set();
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    for (const line of readFileSync(table, "utf8").split("\n").slice(1)) {
      const cols = line.trim().split(/\s+/);
      if (cols.length > 9 && cols[1].endsWith(local) && cols[2].endsWith(remote)) inodes.add(`socket:[${cols[9]}]`);
    }
  }
  return descriptors(server).some((target) => inodes.has(target));
}

for (const [transport, open] of [["WebSocket", rawWebSocket], ["HTTP", rawHttp]]) {
  await run(`a client that leaves the agent's messages unread over ${transport} loses its connection, and the server serves on`,
    async (cleanup) => {
      // Far more updates than a connection may leave unread, each large enough that the
      // kernel's socket buffers hold few of them, and the whole answer within what the
      // model's stream may carry.
      const PIECES = 40000;
      const model = await longAnswerModel(PIECES, "x".repeat(1024));
      cleanup.push(() => model.close());
      const server = await serving(cleanup, { env: { OPENAI_HOST: model.url } });
      const client = await open(server);
      const made = await client.call("session/new", { cwd: server.root, mcpServers: [] }).answer;
      const sessionId = made.result?.sessionId;
      assert.ok(sessionId, JSON.stringify(made));
      const reader = await client.reader(sessionId);
      const seenBefore = client.box.messages;
      reader.pause();
      const prompt = client.call("session/prompt", { sessionId, prompt: [{ type: "text", text: "stream a long answer" }] });
      assert.ok(holdsConnection(server, reader.port), "the server holds the client's socket");
      // The server lets go of the socket while the client still reads nothing.
      await until(() => !holdsConnection(server, reader.port),
        "the server to end the connection of the client that reads nothing", 420000);
      // What the kernel still held for the client arrives, then the end: never the answer.
      reader.resume();
      await within(reader.ended, 30000, "the client's socket to end");
      assert.equal(client.box.answered(prompt.id), false, "the prompt was answered");
      // What the server had queued for it went with the connection: the client got what
      // the sockets held, far from the whole answer.
      const got = client.box.messages - seenBefore;
      assert.ok(got > 0 && got < PIECES / 2, `${got} messages arrived`);

      // A new client is served in full.
      await withStream(wsStream(server), {}, async (ctx, updates) => {
        await ctx.request("initialize", initializeParams());
        const { sessionId: fresh } = await ctx.request("session/new", { cwd: server.root, mcpServers: [] });
        const answer = await ctx.request("session/prompt", { sessionId: fresh, prompt: [{ type: "text", text: "hello" }] });
        assert.equal(answer.stopReason, "end_turn");
        assert.equal(updates.text(fresh, "agent_message_chunk"), "short answer");
      });
    });
}
