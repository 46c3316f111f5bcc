// The computer-controller server through the v1 MCP SDK client (2025-11-25) and the v2
// client (2026-07-28): identity, tool list, a document round trip, and the resource error
// whose code the newer revision reports as invalid params.
//
//   node sdk_clients.mjs <tests/peers folder> <tovan program>
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { run, text, v1, v2, withServer } from "../../../cli/tests/mcp_sdk/harness.mjs";

// A one-page PDF whose page names resources that do not exist.
function pdfWithMissingResources() {
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /Resources 9 0 R /Contents 4 0 R >>",
    "<< /Length 18 >>\nstream\nBT (Hello) Tj ET\n\nendstream",
  ];
  let out = "%PDF-1.7\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

async function rejectsWith(promise, code, message) {
  await assert.rejects(promise, (error) => {
    assert.equal(error.code, code);
    assert.ok(error.message.includes(message), error.message);
    return true;
  });
}

async function session(sdk, options, resourceCode) {
  await withServer(sdk, "computercontroller", options, async (client, place) => {
    assert.deepEqual(client.getServerVersion(), { name: "tovan-computercontroller", version: "1.51.0" });
    assert.equal(client.getInstructions().length, 962);
    const tools = (await client.listTools()).tools;
    assert.deepEqual(tools.map((t) => t.name), ["docx_tool", "pdf_tool", "xlsx_tool"]);
    for (const tool of tools) assert.deepEqual(Object.keys(tool).sort(), ["description", "inputSchema", "name"]);
    assert.deepEqual(tools[1].inputSchema.properties.operation, { $ref: "#/$defs/PdfOperation", description: "Operation to perform on the PDF" });
    assert.deepEqual(tools[2].inputSchema.required, ["path", "operation"]);

    const call = (name, args) => client.callTool({ name, arguments: args });
    const doc = join(place.root, "notes.docx");
    assert.equal(text(await call("docx_tool", { path: doc, operation: "update_doc", content: "Hello\nWorld" })),
      `Successfully wrote content to ${doc}`);
    assert.equal(text(await call("docx_tool", { path: doc, operation: "extract_text" })), "Extracted Text:\nHello\nWorld\n");

    const pdf = join(place.root, "missing.pdf");
    writeFileSync(pdf, pdfWithMissingResources(), "latin1");
    assert.equal(text(await call("pdf_tool", { path: pdf, operation: "extract_text" })),
      "Extracted text from PDF:\n\nPage 1:\nHello \n");
    await rejectsWith(call("pdf_tool", { path: pdf, operation: "extract_images" }), resourceCode,
      "Failed to get resource reference: object ID 9 0 not found");

    const refused = await call("xlsx_tool", { path: "x.xlsx", operation: "get_cell", row: -1 });
    assert.equal(refused.isError, true);
    assert.equal(text(refused), "failed to deserialize parameters: invalid value: integer `-1`, expected u64");
    await rejectsWith(call("xlsx_tool", { path: "x.xlsx", operation: "get_range" }), -32602, "Missing 'range' parameter");
    await rejectsWith(call("Pdf_Tool", {}), -32602, "tool not found");
  });
}

await run("computer controller through the v1 client", () => session(v1, {}, -32002));
await run("computer controller on revision 2026-07-28", () =>
  session(v2, { versionNegotiation: { mode: { pin: "2026-07-28" } } }, -32602));
