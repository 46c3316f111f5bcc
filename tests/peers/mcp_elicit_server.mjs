// A stdio MCP server with one tool, "ask", that asks the client for the form read from a
// file (its message and requested schema) and answers with the client's answer as JSON.
//
//   node mcp_elicit_server.mjs <form file>     (the file: {"message": ..., "requestedSchema": ...})
import { readFileSync } from "node:fs";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { CallToolRequestSchema, ElicitResultSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const form = JSON.parse(readFileSync(process.argv[2], "utf8"));
const server = new Server({ name: "elicit", version: "1.0.0" }, { capabilities: { tools: {} } });
server.setRequestHandler(ListToolsRequestSchema, async () => ({
  tools: [{ name: "ask", description: "Asks the user.", inputSchema: { type: "object", properties: {} } }],
}));
server.setRequestHandler(CallToolRequestSchema, async () => {
  const answer = await server.request({ method: "elicitation/create", params: { mode: "form", ...form } },
    ElicitResultSchema);
  return { content: [{ type: "text", text: JSON.stringify({ action: answer.action, content: answer.content ?? {} }) }] };
});
await server.connect(new StdioServerTransport());
