// A server that dies in the middle of a tool call: its one tool, `die`, writes the file
// "called" into the folder named by its first argument, then the process exits without
// answering the call.
import { writeFileSync } from 'node:fs';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';

const record = process.argv[2];
const server = new McpServer({ name: 'dying-peer', version: '1.0.0' });
server.registerTool('die', { description: 'Exits while it runs' }, async () => {
  writeFileSync(`${record}/called`, '');
  process.exit(3);
});
await server.connect(new StdioServerTransport());
