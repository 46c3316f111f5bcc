// The memory and tutorial servers through the v2 MCP SDK client pinned to revision
// 2026-07-28, where every request names its revision and capabilities in `_meta`, and
// the same client's legacy initialize.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";

import { run, text, v2, withServer } from "./harness.mjs";

const pinned = { versionNegotiation: { mode: { pin: "2026-07-28" } } };

await run("memory server on revision 2026-07-28", () =>
  withServer(v2, "memory", pinned, async (client, place) => {
    assert.equal(client.getNegotiatedProtocolVersion(), "2026-07-28");
    const discovered = await client.discover();
    assert.deepEqual(discovered.supportedVersions, ["2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"]);
    assert.deepEqual(discovered.capabilities, { tools: {} });
    assert.equal(discovered.instructions.length, 876);
    assert.deepEqual(discovered._meta["io.modelcontextprotocol/serverInfo"], { name: "tovan-memory", version: "1.51.0" });

    const listed = await client.listTools();
    assert.deepEqual(listed.tools.map((t) => t.name), [
      "remember_memory", "remove_memory_category", "remove_specific_memory", "retrieve_memories",
    ]);
    assert.equal(listed.ttlMs, 0);
    assert.equal(listed.cacheScope, "public");

    const stored = await client.callTool({ name: "remember_memory", arguments: { category: "v2", data: "modern", is_global: false } });
    assert.equal(text(stored), "Stored memory in category: v2");
    assert.equal(readFileSync(join(place.root, ".tovan/memory/v2.txt"), "utf8"), "modern\n\n");
    assert.equal(text(await client.callTool({ name: "retrieve_memories", arguments: { category: "v2", is_global: false } })),
      'Retrieved memories: {"untagged": ["modern"]}');
    const refused = await client.callTool({ name: "retrieve_memories", arguments: { is_global: false } });
    assert.equal(refused.isError, true);
    assert.equal(text(refused), "failed to deserialize parameters: missing field `category`");
    await assert.rejects(client.callTool({ name: "remember_memory", arguments: { category: "*", data: "d", is_global: false } }),
      (e) => e.code === -32602 && /memory category must be a single filename component/.test(e.message));
  }),
);

await run("tutorial server on revision 2026-07-28", () =>
  withServer(v2, "tutorial", pinned, async (client) => {
    const loaded = await client.callTool({ name: "load_tutorial", arguments: { name: "first-game" } });
    assert.match(text(loaded), /^# Building Your First Game\n/);
    assert.ok(!text(loaded).endsWith("\n"));
    await assert.rejects(client.callTool({ name: "load_tutorial", arguments: { name: "First-Game" } }),
      (e) => e.code === -32603 && /Could not locate tutorial 'First-Game'/.test(e.message));
  }),
);

await run("legacy initialize from the v2 client", () =>
  withServer(v2, "memory", {}, async (client) => {
    assert.equal(client.getNegotiatedProtocolVersion(), "2025-11-25");
    assert.deepEqual(client.getServerVersion(), { name: "tovan-memory", version: "1.51.0" });
    const listed = await client.listTools();
    assert.equal(listed.ttlMs, undefined);
    assert.deepEqual(await client.ping(), {});
  }),
);
