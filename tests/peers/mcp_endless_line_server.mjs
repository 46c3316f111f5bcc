// A server whose one tool, `flood`, answers with a line that never ends: it writes the
// start of a reply and then bytes without a line feed for as long as its output is read.
// Its client closing the pipe (EPIPE) ends it.
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';

process.stdout.on('error', () => process.exit(0));
const piece = 'x'.repeat(1 << 20);
const pump = () => {
  while (process.stdout.write(piece)) {}
  process.stdout.once('drain', pump);
};

const server = new McpServer({ name: 'endless-peer', version: '1.0.0' });
server.registerTool('flood', { description: 'Answers with a line that never ends' }, async () => {
  process.stdout.write('{"jsonrpc":"2.0","id":0,"result":{"content":[{"type":"text","text":"');
  pump();
  return new Promise(() => {});
});
await server.connect(new StdioServerTransport());
