// What `tovan serve` says when it starts and whom it lets in: the start line and the key
// notice on standard error, the warning of an endpoint without a key, a host name that is
// resolved, and the session methods refused before "initialize" over `tovan acp` and over
// `tovan serve` alike.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  cleanupTovan, initializeParams, rejectsWith, run, send, serving, startTovan, tempFolder, text, until, withClient,
  withStream, wsStream,
} from "./serve_harness.mjs";

const WARNING =
  "Warning: TOVAN_SERVER__SECRET_KEY is not set and --dangerously-unauthenticated was passed; the ACP endpoint will " +
  "accept unauthenticated connections";
const KEY_NOTICE = "Clients must present TOVAN_SERVER__SECRET_KEY as the X-Secret-Key header or the token query parameter";

const count = (haystack, needle) => haystack.split(needle).length - 1;

await run("serve says where it listens and what it asks of clients", async (cleanup) => {
  const cases = [
    { name: "with a key", options: {}, scheme: "http", key: true },
    { name: "over TLS", options: { args: ["--tls"], scheme: "https" }, scheme: "https", key: true },
    { name: "without a key", options: { key: null, args: ["--dangerously-unauthenticated"] }, scheme: "http", key: false },
    { name: "a host name", options: { args: ["--host", "localhost"] }, scheme: "http", key: true },
  ];
  for (const c of cases) {
    const server = await serving(cleanup, c.options);
    const start = `Starting ACP server on ${c.scheme}://127.0.0.1:${server.port}\n`;
    const said = await until(() => server.out.stderr.includes(start) && server.out.stderr, `${c.name}: the start line`);
    assert.equal(count(said, "Starting ACP server"), 1, `${c.name}: ${said}`);
    assert.equal(said.includes(KEY_NOTICE), c.key, `${c.name}: ${said}`);
    assert.equal(said.includes(WARNING), !c.key, `${c.name}: ${said}`);
    // Nothing of it reaches standard output, which carries only the TLS fingerprint.
    assert.doesNotMatch(server.out.stdout, /Starting|Warning|Clients/, c.name);
    const health = await send(server, { path: "/health" });
    assert.equal(health.status, 200, c.name);
  }
});

// The provider registry is built when the server starts, before any client: a custom
// provider file that does not parse is told then, and not again at a session's set-up.
await run("serve reads the custom providers when it starts", async (cleanup) => {
  const root = tempFolder("tovan-serve-");
  const folder = join(root, "config", "custom_providers");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "b_broken.json"), '{"name":"custom_broken",');
  const server = await serving(cleanup, { root });
  const warning = `Warning: Skipping custom provider file: Failed to parse ${join(folder, "b_broken.json")}`;
  await until(() => server.out.stderr.includes(warning), "the warning before any client");
  await withStream(wsStream(server), {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());
    const made = await ctx.request("session/new", { cwd: root, mcpServers: [] });
    assert.ok(made.sessionId);
  });
  assert.equal(count(server.out.stderr, warning), 1, server.out.stderr);
});

// The session methods wait for the handshake; after it they are answered.
async function sessionMethodsWaitForInitialize(ctx, root) {
  const refused = (method) => (data) => data === `initialize must be called before ${method}`;
  await rejectsWith(ctx.request("session/new", { cwd: root, mcpServers: [] }), -32600, refused("session/new"));
  await rejectsWith(
    ctx.request("session/prompt", { sessionId: "any", prompt: text("hi") }),
    -32600,
    refused("session/prompt"),
  );
  await rejectsWith(ctx.request("session/list", {}), -32600, refused("session/list"));
  await ctx.request("initialize", initializeParams());
  const made = await ctx.request("session/new", { cwd: root, mcpServers: [] });
  assert.ok(made.sessionId);
}

await run("session methods before initialize are refused over tovan acp", async (cleanup) => {
  const tovan = startTovan();
  cleanupTovan(cleanup, tovan);
  await withClient(tovan, {}, async (ctx) => {
    await sessionMethodsWaitForInitialize(ctx, tovan.root);
    await ctx.request("quit", {});
  });
});

await run("session methods before initialize are refused over tovan serve", async (cleanup) => {
  const server = await serving(cleanup, {});
  await withStream(wsStream(server), {}, (ctx) => sessionMethodsWaitForInitialize(ctx, server.root));
  assert.equal(server.child.exitCode, null, server.out.stderr);
});
