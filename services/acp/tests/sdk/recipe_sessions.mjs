// Sessions started from a recipe through `tovan acp`: by library id and by link, the
// parameters asked of a client that answers such requests, the rendered instructions in
// the system prompt the provider receives, again after load and fork, and the refusals.
import assert from "node:assert/strict";

import { fakeOpenAI, peers, providerEnv, rejectsWith, run, serve, systemOf, tempFolder } from "./harness.mjs";

const R = "_tovan/unstable/recipes/";
const PARAMS = "_tovan/unstable/session/recipe/request-params";
const weather = {
  title: "Weather",
  description: "a forecast",
  instructions: "Report the weather in {{ city }}.",
  parameters: [{ key: "city", input_type: "string", requirement: "required", description: "which city" }],
};
const asking = { _meta: { tovan: { customNotifications: true, recipeParameterRequests: true } } };
const prompt = (ctx, sessionId) => ctx.request("session/prompt", { sessionId, prompt: [{ type: "text", text: "go" }] });

await run("a library recipe: parameters asked, instructions rendered, again on load and fork", async (cleanup) => {
  const fake = await fakeOpenAI([], { title: "title" });
  cleanup.push(fake.close);
  const root = tempFolder();
  process.chdir(root);
  const env = providerEnv(fake);
  let answer = () => ({ action: "submit", values: { city: "Oslo" } });
  const handlers = { [PARAMS]: (p) => answer(p) };
  let sessionId;
  await serve({ root, env, caps: asking, handlers }, async (ctx, updates, requests) => {
    const saved = await ctx.request(R + "save", { recipe: weather });
    const made = await ctx.request("session/new", {
      cwd: root,
      mcpServers: [],
      _meta: { recipeId: saved.id, recipeParameterScopeId: "scope-1", sessionTitle: "ignored" },
    });
    sessionId = made.sessionId;
    const asked = requests.filter((r) => r.method === PARAMS);
    assert.deepEqual(asked.map((r) => r.params), [
      {
        sessionId,
        parameters: [{ key: "city", input_type: "string", requirement: "required", description: "which city" }],
        parameterScopeId: "scope-1",
      },
    ]);
    assert.equal(made._meta.userRecipeValues?.city, "Oslo", JSON.stringify(made._meta));
    await prompt(ctx, sessionId);
    assert.match(systemOf(fake.turns().at(-1)), /Report the weather in Oslo\./);
    const info = await ctx.request("_tovan/unstable/session/info", { sessionId });
    assert.equal(info.session.title, "Weather");

    // Refusals end the request and leave no session behind.
    const before = (await ctx.request("session/list", {})).sessions.length;
    answer = () => ({ action: "cancel", values: { city: "x" } });
    await rejectsWith(ctx.request("session/new", { cwd: root, mcpServers: [], _meta: { recipeId: saved.id } }), -32602,
      (d) => d?.reason === "recipe_params_cancelled");
    answer = () => ({ values: { city: 5 } });
    await rejectsWith(ctx.request("session/new", { cwd: root, mcpServers: [], _meta: { recipeId: saved.id } }), -32700,
      (d) => d?.phase === "deserialization" && typeof d.error === "string");
    answer = () => ({ action: "submit", values: {} });
    await rejectsWith(ctx.request("session/new", { cwd: root, mcpServers: [], _meta: { recipeId: saved.id } }), -32602,
      "recipe still missing required parameters");
    await rejectsWith(ctx.request("session/new", { cwd: root, mcpServers: [], _meta: { recipeId: "ffffffffffffffff" } }), -32602,
      "recipe not found: ffffffffffffffff");
    await rejectsWith(ctx.request("session/new", { cwd: root, mcpServers: [], _meta: { recipeParameterScopeId: 5 } }), -32602,
      "recipeParameterScopeId must be a string");
    assert.equal((await ctx.request("session/list", {})).sessions.length, before);
  });

  // A later program gives the stored session its recipe again, and so does a fork.
  await serve({ root, env, caps: asking, handlers }, async (ctx) => {
    await ctx.request("session/load", { sessionId, cwd: root, mcpServers: [] });
    await prompt(ctx, sessionId);
    assert.match(systemOf(fake.turns().at(-1)), /Report the weather in Oslo\./);
    const fork = await ctx.request("session/fork", { sessionId, cwd: root, mcpServers: [] });
    await prompt(ctx, fork.sessionId);
    assert.match(systemOf(fake.turns().at(-1)), /Report the weather in Oslo\./);
  });
});

await run("a recipe link: defaults without asking, and the link refusals", async (cleanup) => {
  const fake = await fakeOpenAI([], { title: "title" });
  cleanup.push(fake.close);
  const root = tempFolder();
  process.chdir(root);
  const withDefault = { ...weather, parameters: [{ ...weather.parameters[0], requirement: "optional", default: "Lima" }] };
  await serve({ root, env: providerEnv(fake) }, async (ctx, updates, requests) => {
    const { deeplink } = await ctx.request(R + "encode", { recipe: withDefault });
    const { sessionId } = await ctx.request("session/new", { cwd: root, mcpServers: [], _meta: { recipeDeeplink: deeplink } });
    assert.equal(requests.filter((r) => r.method === PARAMS).length, 0);
    await prompt(ctx, sessionId);
    assert.match(systemOf(fake.turns().at(-1)), /Report the weather in Lima\./);

    // A client that cannot be asked cannot start a recipe whose parameter has no default.
    const required = (await ctx.request(R + "encode", { recipe: weather })).deeplink;
    await rejectsWith(ctx.request("session/new", { cwd: root, mcpServers: [], _meta: { recipeDeeplink: required } }), -32602,
      "recipe requires parameters but the client does not support recipeParameterRequests");
    const empty = Buffer.from(JSON.stringify({ version: "1.0.0", title: "t", description: "d" })).toString("base64url");
    await rejectsWith(ctx.request("session/new", { cwd: root, mcpServers: [], _meta: { recipeDeeplink: empty } }), -32602,
      (d) => typeof d === "string" && d.startsWith("recipe: "));
    await rejectsWith(ctx.request("session/new", { cwd: root, mcpServers: [], _meta: { recipeDeeplink: "%%%" } }), -32602,
      "recipeDeeplink: Failed to decode recipe deeplink");
  });
});

await run("a recipe's own extensions take the place of the client's and the configuration's", async (cleanup) => {
  const fake = await fakeOpenAI([], { title: "title" });
  cleanup.push(fake.close);
  const root = tempFolder();
  process.chdir(root);
  const node = process.execPath;
  const everything = `${peers}/node_modules/@modelcontextprotocol/server-everything/dist/index.js`;
  const stdio = (name) => ({ type: "stdio", name, cmd: node, args: [everything, "stdio"], description: name });
  const keysOf = async (ctx, sessionId, want) => {
    let keys = [];
    for (let i = 0; i < 200; i++) {
      keys = (await ctx.request("_tovan/unstable/session/extensions/list", { sessionId })).extensions.map((e) => e.extensionKey);
      if (want.every((k) => keys.includes(k))) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    return keys;
  };
  await serve({ root, env: providerEnv(fake) }, async (ctx) => {
    await ctx.request("_tovan/unstable/config/extensions/add", {
      extension: { type: "mcp", server: { name: "configured", command: node, args: [everything, "stdio"], env: [] } },
      enabled: true,
    });
    const client = [{ type: "mcp", server: { name: "fromclient", command: node, args: [everything, "stdio"], env: [] } }];
    const withOwn = (await ctx.request(R + "encode", { recipe: { ...weather, parameters: [], instructions: "x", extensions: [stdio("fromrecipe")] } })).deeplink;
    const own = await ctx.request("session/new", {
      cwd: root, mcpServers: [], _meta: { recipeDeeplink: withOwn, enabledExtensions: client },
    });
    const keys = await keysOf(ctx, own.sessionId, ["fromrecipe"]);
    assert.ok(keys.includes("fromrecipe"), JSON.stringify(keys));
    assert.ok(!keys.includes("fromclient") && !keys.includes("configured"), JSON.stringify(keys));

    // Without the member the configuration's extensions come back.
    const without = (await ctx.request(R + "encode", { recipe: { ...weather, parameters: [], instructions: "x" } })).deeplink;
    const plain = await ctx.request("session/new", { cwd: root, mcpServers: [], _meta: { recipeDeeplink: without } });
    assert.ok((await keysOf(ctx, plain.sessionId, ["configured"])).includes("configured"));
  });
});
