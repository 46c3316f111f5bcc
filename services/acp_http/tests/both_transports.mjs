// One body run against `tovan acp` over standard streams and against `tovan serve` over
// WebSocket, each under a fresh root: `body(ctx, { root, transport, updates })`. `caps`
// are added to the client capabilities of the handshake. `tovan acp` must then quit with
// status 0, and `tovan serve` must still run with no sanitizer report.
import { rmSync } from "node:fs";

import assert from "node:assert/strict";

import { initializeParams, providerEnv, run, serve, startServe, tempFolder, withStream, wsStream } from "./serve_harness.mjs";

export async function onBothTransports(name, { env = {}, handlers = {}, caps } = {}, body) {
  await run(`${name} (stdio)`, async (cleanup) => {
    const root = tempFolder();
    cleanup.push(() => rmSync(root, { recursive: true, force: true }));
    await serve({ root, env: providerEnv(undefined, env), handlers, caps }, (ctx, updates) =>
      body(ctx, { root, transport: "stdio", updates }),
    );
  });
  await run(`${name} (websocket)`, async (cleanup) => {
    const server = await startServe({ env });
    cleanup.push(async () => {
      await server.stop();
      rmSync(server.root, { recursive: true, force: true });
    });
    await withStream(wsStream(server), handlers, async (ctx, updates) => {
      await ctx.request("initialize", initializeParams(caps));
      await body(ctx, { root: server.root, transport: "websocket", updates });
    });
    assert.equal(server.child.exitCode, null, server.out.stderr);
    assert.doesNotMatch(server.out.stderr, /AddressSanitizer|LeakSanitizer|runtime error:/);
  });
}

// Runs a table of steps: [method, params or a function of the state giving them, and the
// expected answer: a value compared exactly, { code, data } for a refusal (data a value or
// a check), or a function checking the answer]. Each failure names its step.
export async function runSteps(ctx, steps, state = {}) {
  for (const [i, [method, params, expected]] of steps.entries()) {
    const p = typeof params === "function" ? params(state) : params;
    const label = `step ${i} ${method} ${JSON.stringify(p)}`;
    let answer;
    let error;
    try {
      answer = await ctx.request(method, p);
    } catch (e) {
      error = e;
    }
    if (expected && typeof expected === "object" && "code" in expected) {
      assert.ok(error, `${label}: expected error ${expected.code}, got ${JSON.stringify(answer)}`);
      assert.equal(error.code, expected.code, `${label}: ${error.message} ${JSON.stringify(error.data)}`);
      if (typeof expected.data === "function") assert.ok(expected.data(error.data), `${label}: data ${JSON.stringify(error.data)}`);
      else if ("data" in expected) assert.deepEqual(error.data, expected.data, label);
      continue;
    }
    if (error) throw new Error(`${label}: ${error.code} ${error.message} ${JSON.stringify(error.data)}`);
    if (typeof expected === "function") await expected(answer, state, label);
    else assert.deepEqual(answer, expected, label);
  }
}
