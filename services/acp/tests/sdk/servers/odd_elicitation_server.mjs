// A stdio MCP server with one tool, "ask", that asks the client for a form whose schema
// no form can carry (a string property with a text as its minimum length), and answers
// with the action the client's answer named, which it also adds to the answers file; a
// refused request adds "error" and its code.
//
//   node odd_elicitation_server.mjs <tests/peers folder> <answers file>
import { appendFileSync } from "node:fs";
import { createRequire } from "node:module";
import { resolve } from "node:path";
import { pathToFileURL } from "node:url";

const require = createRequire(resolve(process.argv[2], "package.json"));
const load = async (path) => import(pathToFileURL(require.resolve(`@modelcontextprotocol/sdk/${path}`)).href);
const { Server } = await load("server/index.js");
const { StdioServerTransport } = await load("server/stdio.js");
const { CallToolRequestSchema, ElicitResultSchema, ListToolsRequestSchema } = await load("types.js");

const server = new Server({ name: "odd-elicitation", version: "1.0.0" }, { capabilities: { tools: {} } });
server.setRequestHandler(ListToolsRequestSchema, async () => ({
  tools: [{ name: "ask", description: "Asks the user for a name.", inputSchema: { type: "object", properties: {} } }],
}));
server.setRequestHandler(CallToolRequestSchema, async () => {
  const answer = await server.request(
    {
      method: "elicitation/create",
      params: {
        mode: "form",
        message: "Your name?",
        requestedSchema: { type: "object", properties: { name: { type: "string", minLength: "three" } } },
      },
    },
    ElicitResultSchema,
  ).catch((error) => ({ action: `error ${error.code}` }));
  appendFileSync(process.argv[3], `${answer.action}\n`);
  return { content: [{ type: "text", text: `answer: ${answer.action}` }] };
});
await server.connect(new StdioServerTransport());
