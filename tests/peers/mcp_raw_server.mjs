// A hand-written MCP server over standard input and output, for what the SDK servers do not
// send: result metadata in a scrambled order, caching hints and a cursor, an interface
// tool whose resource read carries them too, and a sampling request tied to nothing.
// Speaks "2026-07-28" through discovery, or "2025-11-25" through initialize.
// The client's answer to the unrelated request is written to the file named by argv[2].
import { createInterface } from 'node:readline';
import { writeFileSync } from 'node:fs';

const answerFile = process.argv[2];
const send = (m) => process.stdout.write(JSON.stringify(m) + '\n');
const meta = { 'example/trace': 'abc', 'io.modelcontextprotocol/serverInfo': { name: 'raw', version: '1' } };

const handlers = {
  'server/discover': () => ({ supportedVersions: ['2026-07-28'], capabilities: { tools: {}, resources: {} }, resultType: 'complete' }),
  'initialize': () => ({ protocolVersion: '2025-11-25', capabilities: { tools: {}, resources: {} }, serverInfo: { name: 'raw', version: '1' } }),
  'tools/list': () => ({
    tools: [
      { name: 'show', description: 'Shows a page', inputSchema: { type: 'object' }, _meta: { ui: { resourceUri: 'ui://show' } } },
      { name: 'provoke', description: 'Asks for sampling after it answered', inputSchema: { type: 'object' } },
    ],
    cacheScope: 'public', ttlMs: 5000, nextCursor: 'page-2', _meta: meta, resultType: 'complete',
  }),
  'resources/list': () => ({
    resources: [{ uri: 'ui://show', name: 'show', mimeType: 'text/html;profile=mcp-app' }],
    nextCursor: 'r2', _meta: { 'example/trace': 'def' }, resultType: 'complete', ttlMs: 0, cacheScope: 'private',
  }),
  'resources/read': (p) => ({
    _meta: { 'example/trace': 'read' }, contents: [{ uri: p.uri, mimeType: 'text/html;profile=mcp-app', text: '<p>hi</p>' }],
    cacheScope: 'private', ttlMs: 1000, resultType: 'complete',
  }),
  'tools/call': (p) => ({ content: [{ type: 'text', text: `called ${p.name}` }], resultType: 'complete' }),
  'prompts/list': () => ({ prompts: [] }),
};

createInterface({ input: process.stdin }).on('line', (line) => {
  if (!line.trim()) return;
  const m = JSON.parse(line);
  if (m.method === undefined) {
    if (m.id === 'unrelated' && answerFile) writeFileSync(answerFile, JSON.stringify(m));
    return;
  }
  if (m.id === undefined) return;
  const h = handlers[m.method];
  if (!h) return send({ jsonrpc: '2.0', id: m.id, error: { code: -32601, message: 'Method not found' } });
  let out = JSON.stringify({ jsonrpc: '2.0', id: m.id, result: h(m.params ?? {}) }) + '\n';
  if (m.method === 'tools/call' && m.params?.name === 'provoke') {
    // One write: the request arrives right behind the answer, before any other request.
    out += JSON.stringify({ jsonrpc: '2.0', id: 'unrelated', method: 'sampling/createMessage',
      params: { messages: [{ role: 'user', content: { type: 'text', text: 'hi' } }], maxTokens: 10 } }) + '\n';
  }
  process.stdout.write(out);
});
