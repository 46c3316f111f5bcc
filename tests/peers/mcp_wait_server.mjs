// A server whose one tool waits until its call is cancelled. It writes the file
// "started" into the folder named by its first argument when a call begins, and
// "cancelled" when the client cancels that call.
import { writeFileSync } from 'node:fs';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';

const record = process.argv[2];
const server = new McpServer({ name: 'wait-peer', version: '1.0.0' });
server.registerTool('wait_for_cancel', { description: 'Waits until the call is cancelled' }, async (extra) => {
  writeFileSync(`${record}/started`, '');
  await new Promise((resolve) => {
    extra.signal.addEventListener('abort', () => {
      writeFileSync(`${record}/cancelled`, '');
      resolve();
    });
  });
  return { content: [{ type: 'text', text: 'cancelled' }] };
});
await server.connect(new StdioServerTransport());
