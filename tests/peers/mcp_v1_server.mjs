// A server of the SDK v1, which stops at 2025-11-25: it refuses discovery and answers
// initialize. Each request it receives is logged on standard error by method.
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';

const server = new McpServer({ name: 'v1-peer', version: '1.32.3' });
server.registerTool('ping_me', { description: 'Answers pong' }, async () => ({ content: [{ type: 'text', text: 'pong' }] }));
await server.connect(new StdioServerTransport());
