// A stdio MCP server with one tool, "work", that sends progress, a log message and custom
// notifications while the call runs, then answers "worked".
//
//   node notifying_server.mjs <tests/peers folder>
import { createRequire } from "node:module";
import { resolve } from "node:path";
import { pathToFileURL } from "node:url";

const require = createRequire(resolve(process.argv[2], "package.json"));
const load = async (path) => import(pathToFileURL(require.resolve(`@modelcontextprotocol/sdk/${path}`)).href);
const { Server } = await load("server/index.js");
const { StdioServerTransport } = await load("server/stdio.js");
const { CallToolRequestSchema, ListToolsRequestSchema } = await load("types.js");

const server = new Server({ name: "notifying", version: "1.0.0" }, { capabilities: { tools: {}, logging: {} } });
server.setRequestHandler(ListToolsRequestSchema, async () => ({
  tools: [{ name: "work", description: "Does some work.", inputSchema: { type: "object", properties: {} } }],
}));
server.setRequestHandler(CallToolRequestSchema, async (_request, extra) => {
  const send = (method, params) => extra.sendNotification(params === undefined ? { method } : { method, params });
  await send("notifications/progress", { progressToken: "p1", progress: 1, total: 2, message: "half" });
  await send("notifications/message", { level: "info", logger: "work", data: "halfway" });
  await send("tovan/developer_shell_output", {
    chunks: [{ stream: "stdout", output: "out\n" }],
    extra: 1,
    truncated: false,
    sequence: 3,
  });
  // Without "truncated" it is no live output, and no other kind either.
  await send("tovan/developer_shell_output", { chunks: [], sequence: 4 });
  await send("platform_event");
  await send("Platform_event", { dropped: true });
  await send("platform_event", { kind: "ping" });
  await send("notifications/resources/list_changed");
  return { content: [{ type: "text", text: "worked" }] };
});
await server.connect(new StdioServerTransport());
