// The memory and tutorial servers through the v1 MCP SDK client (revision 2025-11-25):
// identity, tool lists and schemas member for member, each tool's texts and errors.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";

import { run, text, v1, withServer } from "./harness.mjs";

const schemaId = "https://json-schema.org/draft/2020-12/schema";
const record = (title, description, properties, required) => ({
  $schema: schemaId,
  title,
  description,
  type: "object",
  properties,
  required,
});
const str = (description) => ({ type: "string", description });
const bool = (description) => ({ type: "boolean", description });

const memoryTools = [
  {
    name: "remember_memory",
    description: "Stores a memory with optional tags in a specified category",
    inputSchema: record(
      "RememberMemoryParams",
      "Parameters for the remember_memory tool",
      {
        category: str("The category to store the memory in"),
        data: str("The data to remember"),
        tags: { type: "array", description: "Optional tags for the memory", items: { type: "string" }, default: [] },
        is_global: bool("Whether to store globally or locally"),
      },
      ["category", "data", "is_global"],
    ),
  },
  {
    name: "remove_memory_category",
    description: "Removes all memories within a specified category",
    inputSchema: record(
      "RemoveMemoryCategoryParams",
      "Parameters for the remove_memory_category tool",
      {
        category: str('The category to remove (use "*" for all)'),
        is_global: bool("Whether to remove from global or local storage"),
      },
      ["category", "is_global"],
    ),
  },
  {
    name: "remove_specific_memory",
    description: "Removes a specific memory within a specified category",
    inputSchema: record(
      "RemoveSpecificMemoryParams",
      "Parameters for the remove_specific_memory tool",
      {
        category: str("The category containing the memory"),
        memory_content: str("The content of the memory to remove"),
        is_global: bool("Whether to remove from global or local storage"),
      },
      ["category", "memory_content", "is_global"],
    ),
  },
  {
    name: "retrieve_memories",
    description: "Retrieves all memories from a specified category",
    inputSchema: record(
      "RetrieveMemoriesParams",
      "Parameters for the retrieve_memories tool",
      {
        category: str('The category to retrieve memories from (use "*" for all)'),
        is_global: bool("Whether to retrieve from global or local storage"),
      },
      ["category", "is_global"],
    ),
  },
];

async function rejectsWith(promise, code, message) {
  await assert.rejects(promise, (error) => {
    assert.equal(error.code, code);
    assert.match(error.message, new RegExp(message.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));
    return true;
  });
}

await run("memory server through the v1 client", () =>
  withServer(v1, "memory", {}, async (client, place) => {
    assert.deepEqual(client.getServerVersion(), { name: "tovan-memory", version: "1.51.0" });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    assert.equal(client.getInstructions().length, 876);
    assert.deepEqual((await client.listTools()).tools, memoryTools);

    const call = (name, args) => client.callTool({ name, arguments: args });
    assert.equal(
      text(await call("remember_memory", { category: "work", data: "ship on fridays", tags: ["rule"], is_global: false })),
      "Stored memory in category: work",
    );
    assert.equal(text(await call("remember_memory", { category: "work", data: "no meetings", is_global: false })),
      "Stored memory in category: work");
    assert.equal(readFileSync(join(place.root, ".tovan/memory/work.txt"), "utf8"), "# rule\nship on fridays\n\nno meetings\n\n");
    assert.equal(
      text(await call("retrieve_memories", { category: "work", is_global: false })),
      'Retrieved memories: {"rule": ["ship on fridays"], "untagged": ["no meetings"]}',
    );
    assert.equal(text(await call("remember_memory", { category: "me", data: "tea", is_global: true })),
      "Stored memory in category: me");
    assert.equal(readFileSync(join(place.root, "xdg/tovan/memory/me.txt"), "utf8"), "tea\n\n");
    assert.equal(text(await call("retrieve_memories", { category: "*", is_global: true })),
      'Retrieved memories: {"me": ["tea"]}');
    assert.equal(text(await call("remove_specific_memory", { category: "work", memory_content: "fri", is_global: false })),
      "Removed specific memory from category: work");
    assert.equal(readFileSync(join(place.root, ".tovan/memory/work.txt"), "utf8"), "no meetings\n\n");
    assert.equal(text(await call("remove_memory_category", { category: "*", is_global: true })),
      "Cleared all memory global categories");

    const refused = await call("retrieve_memories", { category: "work", is_global: "false" });
    assert.equal(refused.isError, true);
    assert.equal(text(refused), 'failed to deserialize parameters: invalid type: string "false", expected a boolean');

    await rejectsWith(call("remember_memory", { category: "a/b", data: "x", is_global: false }), -32602,
      "memory category must be a single filename component");
    await rejectsWith(call("remember_memory", { category: "a", data: "", is_global: false }), -32602,
      "Data must not be empty when remembering a memory");
    await rejectsWith(call("no_such_tool", {}), -32602, "tool not found");
    assert.deepEqual((await client.listResources()).resources, []);
    assert.deepEqual((await client.listPrompts()).prompts, []);
    await rejectsWith(client.readResource({ uri: "file:///x" }), -32601, "resources/read");
    assert.deepEqual(await client.ping(), {});
  }),
);

await run("tutorial server through the v1 client", () =>
  withServer(v1, "tutorial", {}, async (client) => {
    assert.deepEqual(client.getServerVersion(), { name: "tovan-tutorial", version: "1.51.0" });
    assert.match(client.getInstructions(), /\n- first-game: # Building Your First Game\n\n\nThe specific content/);
    const tools = (await client.listTools()).tools;
    assert.deepEqual(tools.map((t) => t.name), ["load_tutorial"]);
    assert.deepEqual(tools[0].inputSchema.required, ["name"]);
    const loaded = await client.callTool({ name: "load_tutorial", arguments: { name: "build-mcp-extension" } });
    assert.equal(loaded.content.length, 1);
    assert.deepEqual(loaded.content[0].annotations, { audience: ["assistant"] });
    assert.match(text(loaded), /^# Building an Extension with MCP \(Model Context Protocol\)\n/);
    assert.ok(text(loaded).endsWith("\n"));
    await rejectsWith(client.callTool({ name: "load_tutorial", arguments: { name: "getting-started" } }), -32603,
      "Could not locate tutorial 'getting-started'");
  }),
);
