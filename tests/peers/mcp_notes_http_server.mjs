// The SDK's streamable HTTP server with one tool, "notes", that sends `count` log
// messages and then answers "noted <count>". With sessions, so the client also holds the
// server's own stream open. Writes its port to the file given as first argument.
//
// By default each answer is an event stream and the log messages go on it, ahead of the
// answer. With NOTES_JSON=1 the answers are single JSON bodies: the log messages then go
// on the server's own stream, and the answer is sent once they are written to its socket.
import { randomUUID } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import express from 'express';
import * as z from 'zod/v4';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { isInitializeRequest } from '@modelcontextprotocol/sdk/types.js';

const [portFile] = process.argv.slice(2);
const json = process.env.NOTES_JSON === '1';
const sessions = new Map();

// Messages sent outside a request are dropped until the client listens.
async function listening(session) {
  for (let waited = 0; !session.listening && waited < 10000; waited += 10) {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

// The server's stream hands its events to its response in a later turn than they are
// sent, and the response to the socket once the turn of that write is over.
async function written(session, events) {
  for (let waited = 0; session.written < events && waited < 10000; waited += 1) {
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
  await new Promise((resolve) => setImmediate(resolve));
}

function build(session) {
  const server = new McpServer({ name: 'notes-peer', version: '1.0.0' }, { capabilities: { logging: {} } });
  server.registerTool('notes', {
    description: 'Logs `count` numbered notes, then answers',
    inputSchema: { count: z.number().int().min(0).max(1000), label: z.string().optional() },
  }, async ({ count, label }, extra) => {
    if (json) await listening(session);
    for (let i = 0; i < count; i++) {
      const note = { method: 'notifications/message', params: { level: 'info', data: `${label ?? 'note'} ${i + 1} of ${count}` } };
      if (json) await server.server.notification(note);
      else await extra.sendNotification(note);
    }
    if (json) await written(session, (session.sent += count));
    return { content: [{ type: 'text', text: `noted ${count}` }] };
  });
  return server;
}

const app = express();
app.use(express.json());
app.all('/mcp', async (req, res) => {
  const id = req.headers['mcp-session-id'];
  let session = id ? sessions.get(id) : undefined;
  if (!session) {
    if (req.method !== 'POST' || !isInitializeRequest(req.body)) {
      res.status(400).json({ jsonrpc: '2.0', error: { code: -32000, message: 'no session' }, id: null });
      return;
    }
    session = { listening: false, sent: 0, written: 0 };
    session.transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      enableJsonResponse: json,
      onsessioninitialized: (sid) => sessions.set(sid, session),
    });
    session.transport.onclose = () => { if (session.transport.sessionId) sessions.delete(session.transport.sessionId); };
    await build(session).connect(session.transport);
  }
  if (req.method === 'GET') {
    // The stream is registered once its head is written; a moment later is safe.
    setTimeout(() => { session.listening = true; }, 50);
    const write = res.write.bind(res);
    res.write = (chunk, ...rest) => {
      session.written += Buffer.from(chunk).toString().split('event: message').length - 1;
      return write(chunk, ...rest);
    };
  }
  await session.transport.handleRequest(req, res, req.body);
});

const listener = app.listen(0, '127.0.0.1', () => writeFileSync(portFile, String(listener.address().port)));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
