// An MCP extension asks for user input in the middle of a tool call: a client that shows
// forms gets "elicitation/create" and its answer (accept, then decline) reaches the tool;
// a client without form support never gets asked and the tool sees a cancel, as it does
// for an answer that is no answer. A form schema that fits no form is refused to the
// extension before the client is asked.
import { readFileSync, rmSync } from "node:fs";
import { join, resolve } from "node:path";
import assert from "node:assert/strict";

import { fakeOpenAI, peers, providerEnv, run, serve, tempFolder, toolResultsOf } from "./harness.mjs";

const everything = {
  name: "everything",
  command: process.execPath,
  args: [resolve(peers, "node_modules/@modelcontextprotocol/server-everything/dist/index.js"), "stdio"],
  env: [],
};

const odd = (answers) => ({
  name: "odd",
  command: process.execPath,
  args: [resolve(import.meta.dirname, "servers/odd_elicitation_server.mjs"), peers, answers],
  env: [],
});

// The model calls the elicitation tool once per prompt, then answers.
function elicitingModel(fake, suffix = "trigger-elicitation-request") {
  fake.reply = (body) => {
    const last = body.messages[body.messages.length - 1];
    if (last.role === "tool") return { text: "done" };
    const tool = (body.tools ?? []).map((t) => t.function.name).find((n) => n.endsWith(suffix));
    if (!tool) throw new Error(`no elicitation tool offered: ${JSON.stringify((body.tools ?? []).map((t) => t.function.name))}`);
    return { toolCalls: [{ id: `call_${fake.requests.length}`, name: tool, arguments: {} }] };
  };
}

async function turn(ctx, fake, sessionId, text) {
  const answer = await ctx.request("session/prompt", { sessionId, prompt: [{ type: "text", text }] });
  assert.equal(answer.stopReason, "end_turn");
  return toolResultsOf(fake.last()).join("\n");
}

await run("ACP SDK elicitation forms", async (cleanup) => {
  const root = tempFolder("tovan-acp-elicitation-");
  cleanup.push(() => rmSync(root, { recursive: true, force: true }));
  const fake = await fakeOpenAI([], { models: ["gpt-4o"] });
  cleanup.push(fake.close);
  elicitingModel(fake);
  const env = providerEnv(fake);
  const asked = [];
  const answers = [{ action: "accept", content: { name: "Ada", check: true } }, { action: "decline" }];
  await serve(
    {
      root,
      env,
      clientCapabilities: { elicitation: { form: {} } },
      handlers: {
        "elicitation/create": (params) => {
          asked.push(params);
          return answers.shift();
        },
      },
    },
    async (ctx) => {
      const { sessionId } = await ctx.request("session/new", { cwd: root, mcpServers: [everything] });
      const accepted = await turn(ctx, fake, sessionId, "fill the form");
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

      const declined = await turn(ctx, fake, sessionId, "fill it again");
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
  await serve(
    { root, env, clientCapabilities: {}, handlers: { "elicitation/create": () => ((requests += 1), { action: "accept", content: {} }) } },
    async (ctx) => {
      const { sessionId } = await ctx.request("session/new", { cwd: root, mcpServers: [everything] });
      const cancelled = await turn(ctx, fake, sessionId, "fill the form");
      assert.ok(cancelled.includes("User cancelled the elicitation dialog"), cancelled);
      assert.equal(requests, 0);
    },
  );
});

await run("ACP SDK elicitation: junk answers and unreadable schemas", async (cleanup) => {
  const root = tempFolder("tovan-acp-elicitation-");
  cleanup.push(() => rmSync(root, { recursive: true, force: true }));
  const fake = await fakeOpenAI([], { models: ["gpt-4o"] });
  cleanup.push(fake.close);
  const env = providerEnv(fake);
  const asked = [];
  const handlers = { "elicitation/create": (params) => (asked.push(params), { action: "perhaps", content: 7 }) };
  await serve({ root, env, clientCapabilities: { elicitation: { form: {} } }, handlers }, async (ctx) => {
    // An answer that is no answer cancels; the turn goes on.
    elicitingModel(fake);
    const { sessionId } = await ctx.request("session/new", { cwd: root, mcpServers: [everything] });
    const junk = await turn(ctx, fake, sessionId, "fill the form");
    assert.ok(junk.includes("User cancelled the elicitation dialog"), junk);
    assert.equal(asked.length, 1);

    // A schema that fits no form is refused to the extension as invalid before anyone is
    // asked; the extension reports the refusal and the prompt ends as usual.
    elicitingModel(fake, "__ask");
    const answers = join(root, "answers.txt");
    const other = (await ctx.request("session/new", { cwd: root, mcpServers: [odd(answers)] })).sessionId;
    const refused = await turn(ctx, fake, other, "ask me");
    assert.ok(refused.includes("answer: error -32602"), refused);
    assert.equal(asked.length, 1);
    assert.equal(readFileSync(answers, "utf8"), "error -32602\n");
    // The session takes the next prompt.
    fake.reply = () => ({ text: "fine" });
    assert.equal((await ctx.request("session/prompt", { sessionId: other, prompt: [{ type: "text", text: "again" }] })).stopReason, "end_turn");
  });
});
