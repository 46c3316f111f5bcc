// A hand-written MCP server over standard input and output whose one tool, "flood",
// sends `count` log messages and as many progress notifications as fast as the pipe
// takes them before it answers. It stands for a server that never stops talking. When
// the folder named by its first argument is given, it writes the file "flooded" there
// once the last notification is written, before the answer. With the argument `distinct`
// each progress notification has a token of its own; `hold` (milliseconds) waits that long
// after the last notification before the answer.
import { createInterface } from 'node:readline';
import { writeFileSync } from 'node:fs';

const record = process.argv[2];

const line = (m) => JSON.stringify(m) + '\n';
const padding = 'x'.repeat(4096);

async function flood(id, count, token, distinct, hold) {
  for (let i = 0; i < count; i++) {
    const progressToken = distinct ? `${token ?? 'flood'}-${i}` : token ?? 'flood';
    const chunk =
      line({ jsonrpc: '2.0', method: 'notifications/message', params: { level: 'info', data: `message ${i} ${padding}` } }) +
      line({ jsonrpc: '2.0', method: 'notifications/progress', params: { progressToken, progress: i, total: count } });
    if (!process.stdout.write(chunk)) await new Promise((resolve) => process.stdout.once('drain', resolve));
  }
  if (hold) await new Promise((resolve) => setTimeout(resolve, hold));
  if (record) writeFileSync(`${record}/flooded`, '');
  process.stdout.write(line({ jsonrpc: '2.0', id, result: { content: [{ type: 'text', text: `flooded ${count}` }] } }));
}

createInterface({ input: process.stdin }).on('line', (text) => {
  if (!text.trim()) return;
  const m = JSON.parse(text);
  if (m.id === undefined || m.method === undefined) return;
  const answer = (result) => process.stdout.write(line({ jsonrpc: '2.0', id: m.id, result }));
  switch (m.method) {
    case 'initialize':
      return answer({ protocolVersion: '2025-06-18', capabilities: { tools: {}, logging: {} }, serverInfo: { name: 'flood', version: '1' } });
    case 'tools/list':
      return answer({ tools: [{ name: 'flood', description: 'Sends many notifications', inputSchema: { type: 'object', properties: { count: { type: 'number' } } } }] });
    case 'tools/call':
      return flood(m.id, Number(m.params?.arguments?.count ?? 1000), m.params?._meta?.progressToken,
                   Boolean(m.params?.arguments?.distinct), Number(m.params?.arguments?.hold ?? 0));
    case 'ping':
    case 'logging/setLevel':
      return answer({});
    default:
      return process.stdout.write(line({ jsonrpc: '2.0', id: m.id, error: { code: -32601, message: 'Method not found' } }));
  }
});
