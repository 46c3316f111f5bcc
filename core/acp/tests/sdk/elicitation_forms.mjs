// An MCP extension asks for user input in the middle of a tool call: a client that shows
// forms gets "elicitation/create" and its answer (accept, then decline) reaches the tool;
// a client without form support never gets asked and the tool sees a cancel.
//
//   node elicitation_forms.mjs <tests/peers folder> <tovan program>
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import assert from "node:assert/strict";

import { loadSdk, providerEnv, startFakeProvider, toolResultsOf, withServer } from "./session_harness.mjs";

const [peers, program] = process.argv.slice(2);
const acp = await loadSdk(peers);
const root = mkdtempSync(join(tmpdir(), "tovan-acp-elicitation-"));
const fake = await startFakeProvider(["gpt-4o"]);
const env = providerEnv(fake, root);
const everything = {
  name: "everything",
  command: process.execPath,
  args: [resolve(peers, "node_modules/@modelcontextprotocol/server-everything/dist/index.js"), "stdio"],
  env: [],
};

// The model calls the elicitation tool once per prompt, then answers.
fake.reply = (body) => {
  const last = body.messages[body.messages.length - 1];
  if (last.role === "tool") return { text: "done" };
  const tool = (body.tools ?? []).map((t) => t.function.name).find((n) => n.endsWith("trigger-elicitation-request"));
  if (!tool) throw new Error(`no elicitation tool offered: ${JSON.stringify((body.tools ?? []).map((t) => t.function.name))}`);
  return { tool };
};

async function turn(ctx, sessionId, text) {
  const answer = await ctx.request("session/prompt", { sessionId, prompt: [{ type: "text", text }] });
  assert.equal(answer.stopReason, "end_turn");
  return toolResultsOf(fake.last()).join("\n");
}

try {
  const asked = [];
  const answers = [{ action: "accept", content: { name: "Ada", check: true } }, { action: "decline" }];
  await withServer(
    acp,
    program,
    env,
    {
      clientCapabilities: { elicitation: { form: {} } },
      handlers: {
        "elicitation/create": ({ params }) => {
          asked.push(params);
          return answers.shift();
        },
      },
    },
    async (ctx) => {
      const { sessionId } = await ctx.request("session/new", { cwd: root, mcpServers: [everything] });
      const accepted = await turn(ctx, sessionId, "fill the form");
      assert.ok(accepted.includes("User provided the requested information"), accepted);
      assert.ok(accepted.includes("- Name: Ada"), accepted);
      assert.equal(asked.length, 1);
      const request = asked[0];
      assert.equal(request.mode, "form");
      assert.equal(request.sessionId, sessionId);
      assert.equal(request.message, "Please provide inputs for the following fields:");
      const schema = request.requestedSchema;
      assert.equal(schema.type, "object");
      assert.deepEqual(schema.required, ["name"]);
      const names = Object.keys(schema.properties);
      assert.deepEqual(names, [...names].sort());
      // What a form cannot carry is dropped; the rest arrives as given.
      assert.equal(schema.properties.legacyTitledEnum.enumNames, undefined);
      assert.deepEqual(schema.properties.legacyTitledEnum.enum, ["pet-1", "pet-2", "pet-3", "pet-4", "pet-5"]);
      assert.deepEqual(schema.properties.integer, {
        type: "integer", title: "Integer",
        description: "Your favorite integer (do not give us your phone number, pin, or other sensitive info)",
        minimum: 1, maximum: 100, default: 42,
      });
      assert.deepEqual(schema.properties.titledMultipleSelectEnum.items.anyOf[1], { const: "fish-2", title: "Salmon" });

      const declined = await turn(ctx, sessionId, "fill it again");
      assert.ok(declined.includes("User declined to provide the requested information"), declined);
      assert.equal(asked.length, 2);

      // The answers are in the history for the model, not replayed to the user.
      const exported = JSON.parse((await ctx.request("_tovan/unstable/session/export", { sessionId })).data);
      const responses = exported.conversation.filter((m) =>
        m.content.some((c) => c.type === "actionRequired" && c.data.actionType === "elicitationResponse"),
      );
      assert.equal(responses.length, 2, JSON.stringify(exported.conversation.map((m) => m.content)));
      for (const m of responses) {
        assert.equal(m.metadata.agentVisible, true);
        assert.equal(m.metadata.userVisible, false);
      }
    },
  );

  // No form support: the client is never asked and the tool sees a cancel.
  let requests = 0;
  await withServer(
    acp,
    program,
    env,
    { handlers: { "elicitation/create": () => ((requests += 1), { action: "accept", content: {} }) } },
    async (ctx) => {
      const { sessionId } = await ctx.request("session/new", { cwd: root, mcpServers: [everything] });
      const cancelled = await turn(ctx, sessionId, "fill the form");
      assert.ok(cancelled.includes("User cancelled the elicitation dialog"), cancelled);
      assert.equal(requests, 0);
    },
  );
  console.log("ACP SDK elicitation forms: ok");
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  await fake.close();
  rmSync(root, { recursive: true, force: true });
}
