// The autovisualiser through the v1 MCP SDK client: tool list, results the SDK checks
// against its own result schema (structured content must be an object), errors, pages.
//   node v1_client.mjs <tests/peers folder> <tovan>
import assert from "node:assert/strict";

import { run, text, v1, withServer } from "../../../../cli/tests/mcp_sdk/harness.mjs";

const keys = (o) => Object.keys(o);

await run("autovisualiser through the v1 client", () =>
  withServer(v1, "autovisualiser", {}, async (client) => {
    assert.deepEqual(client.getServerVersion(), { name: "tovan-autovisualiser", version: "1.51.0" });
    assert.equal(client.getInstructions().length, 1173);

    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ["render_chord", "render_donut", "render_map", "render_mermaid",
      "render_radar", "render_sankey", "render_treemap", "show_chart"]);
    for (const t of tools) {
      assert.deepEqual(keys(t), ["name", "description", "inputSchema", "_meta"]);
      assert.equal(t.inputSchema.title, undefined);
      assert.equal(t.inputSchema.description, undefined);
    }
    const sankey = tools.find((t) => t.name === "render_sankey").inputSchema;
    assert.deepEqual(keys(sankey), ["type", "properties", "required", "$schema", "$defs"]);
    assert.deepEqual(keys(sankey.$defs), ["SankeyData", "SankeyNode", "SankeyLink"]);
    assert.deepEqual(sankey.$defs.SankeyNode.properties.category,
      { type: ["string", "null"], description: "Optional category for the node" });

    const donut = await client.callTool({ name: "render_donut",
      arguments: { data: [{ values: [45000, 38000], labels: ["Product A", "Product B"], type: "pie" }] } });
    assert.equal(text(donut), 'donut/pie chart: "Untitled"');
    assert.deepEqual(donut.structuredContent,
      { data: [{ values: [45000, 38000], type: "pie", labels: ["Product A", "Product B"] }] });
    assert.deepEqual(donut._meta, { ui: { resourceUri: "ui://autovisualiser/donut" } });

    const chart = await client.callTool({ name: "show_chart",
      arguments: { data: JSON.stringify({ type: "bar", datasets: [{ label: "A", data: [1, 2] }], labels: ["x", "y"] }) } });
    assert.equal(text(chart), 'bar chart: "Untitled" with 1 dataset(s)');
    assert.equal(chart.isError, false);

    const unread = await client.callTool({ name: "render_treemap", arguments: { data: { name: "r", children: ["x"] } } });
    assert.equal(unread.isError, true);
    assert.equal(text(unread), 'failed to deserialize parameters: invalid type: string "x", expected struct TreemapNode');

    await assert.rejects(client.callTool({ name: "render_map", arguments: { data: { markers: [] } } }),
      (e) => e.code === -32602 && e.message.includes("markers array must not be empty"));

    const { resources } = await client.listResources();
    assert.equal(resources.length, 8);
    assert.ok(resources.every((r) => r.mimeType === "text/html;profile=mcp-app" && r.title === r.name));
    const page = await client.readResource({ uri: "ui://autovisualiser/treemap" });
    assert.equal(page.contents.length, 1);
    assert.deepEqual(page.contents[0]._meta, { ui: { prefersBorder: true } });
    assert.match(page.contents[0].text, /<title>Treemap<\/title>/);
    assert.doesNotMatch(page.contents[0].text, /\{\{[A-Z_]+\}\}/);
    await assert.rejects(client.readResource({ uri: "ui://autovisualiser/treemap/" }),
      (e) => e.code === -32600 && e.message.includes("Unknown resource URI: ui://autovisualiser/treemap/"));
  }));
