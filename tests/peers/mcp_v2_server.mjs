// A server of the 2026-07-28 revision: discovery, a tool that asks for input three
// times, one that names the agent metadata it was called with, one that never stops
// asking, one that sends an unrelated sampling request, a prompt that asks once before
// it is given, and listings that carry result metadata, caching hints and a cursor.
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

server.registerTool('whoami', { description: 'Names the agent metadata it was called with' }, async (ctx) => {
  const meta = ctx.mcpReq._meta ?? {};
  const agent = Object.fromEntries(Object.entries(meta).filter(([k]) => k.startsWith('agent-')));
  return { content: [{ type: 'text', text: JSON.stringify(agent) }] };
});

server.registerTool('endless', { description: 'Never stops asking' }, async (ctx) => {
  const round = Number(ctx.mcpReq.requestState?.() ?? '0');
  return inputRequired({ inputRequests: { q: inputRequired.elicit({ message: `again ${round}`, requestedSchema: { type: 'object', properties: {} } }) }, requestState: String(round + 1) });
});

server.registerResource('asked', 'note://asked', { mimeType: 'text/plain' }, async (uri, ctx) => {
  const answer = acceptedContent(ctx.mcpReq.inputResponses, 'name');
  if (answer === undefined) {
    return inputRequired({ inputRequests: { name: inputRequired.elicit({ message: 'whose note?', requestedSchema: { type: 'object', properties: { who: { type: 'string', default: 'ada' } } } }) } });
  }
  return { contents: [{ uri: uri.href, mimeType: 'text/plain', text: `note for ${answer.who}` }] };
});

server.registerPrompt('asked_roots', { description: 'Asks for the client\'s roots first', argsSchema: z.object({ city: z.string() }) },
  async ({ city }, ctx) => {
    const responses = ctx.mcpReq.inputResponses;
    if (!responses) {
      return inputRequired({ inputRequests: { roots: inputRequired.listRoots() }, requestState: 'asked' });
    }
    const roots = (responses.roots?.roots ?? []).map((r) => r.name).join(',');
    return { messages: [{ role: 'user', content: { type: 'text', text: `Weather in ${city} for ${roots} (${ctx.mcpReq.requestState?.()})` } }] };
  });

return server;
}

serveStdio(build);
