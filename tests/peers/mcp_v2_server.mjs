// A server of the 2026-07-28 revision: discovery, a tool that asks for input three
// times, one that never stops asking, one that sends an unrelated sampling request,
// and listings that carry result metadata, caching hints and a cursor.
import { McpServer, inputRequired, acceptedContent } from '@modelcontextprotocol/server';
import { serveStdio } from '@modelcontextprotocol/server/stdio';
import * as z from 'zod/v4';

function build() {
const server = new McpServer({ name: 'v2-peer', version: '2.6.0' }, {
  cacheHints: { 'tools/list': { ttlMs: 60000, cacheScope: 'private' } },
});

server.registerTool('echo', { description: 'Echoes', inputSchema: z.object({ text: z.string() }) },
  async ({ text }) => ({ content: [{ type: 'text', text }] }));

server.registerTool('three_rounds', { description: 'Asks three times' }, async (ctx) => {
  const responses = ctx.mcpReq.inputResponses ?? {};
  const round = Number(ctx.mcpReq.requestState?.() ?? '0');
  if (round < 3) {
    return inputRequired({
      inputRequests: { [`q${round}`]: inputRequired.elicit({ message: `round ${round}`, requestedSchema: { type: 'object', properties: { ok: { type: 'boolean', default: true } } } }) },
      requestState: String(round + 1),
    });
  }
  return { content: [{ type: 'text', text: `done after ${round} rounds: ${JSON.stringify(responses)}` }] };
});

server.registerTool('endless', { description: 'Never stops asking' }, async (ctx) => {
  const round = Number(ctx.mcpReq.requestState?.() ?? '0');
  return inputRequired({ inputRequests: { q: inputRequired.elicit({ message: `again ${round}`, requestedSchema: { type: 'object', properties: {} } }) }, requestState: String(round + 1) });
});

return server;
}

serveStdio(build);
