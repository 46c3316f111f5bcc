// The MCP app proxy through `tovan serve`, with curl as the client: the page, guest
// pages stored and fetched from the guest server, HEAD, 405, 404, eviction at 64, and
// an IPv4-mapped peer refused.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

import { KEY, run, startServe, tempFolder } from "./serve_harness.mjs";

// curl's status, headers (lower-cased names) and body.
function curl(args) {
  const out = execFileSync("curl", ["-s", "-i", ...args], { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 });
  const split = out.indexOf("\r\n\r\n");
  const head = out.slice(0, split).split("\r\n");
  const headers = {};
  for (const line of head.slice(1)) {
    const colon = line.indexOf(":");
    headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
  }
  return { status: Number(head[0].split(" ")[1]), headers, body: out.slice(split + 4) };
}

// The body goes through a file: a 16 MiB argument is more than one argument may hold.
const bodyFile = join(tempFolder("tovan-serve-body-"), "body.json");
function storeArgs(url, body, type = "application/json") {
  writeFileSync(bodyFile, body);
  return ["-X", "POST", "-H", `Content-Type: ${type}`, "--data-binary", `@${bodyFile}`, `${url}/mcp-app-guest`];
}

await run("proxy: page, store, fetch, HEAD, 405, 404, eviction", async (cleanup) => {
  const server = await startServe();
  cleanup.push(async () => {
    await server.stop();
    rmSync(server.root, { recursive: true, force: true });
  });
  const page = curl([`${server.url}/mcp-app-proxy?secret=${KEY}&resource_domains=cdn.a.b&color_scheme=dark`]);
  assert.equal(page.status, 200);
  assert.equal(page.headers["content-type"], "text/html; charset=utf-8");
  assert.equal(page.headers["referrer-policy"], "no-referrer");
  assert.match(page.body, /<title>MCP App Sandbox<\/title>/);
  const guestBase = /frame-src &#39;self&#39; (http:\/\/127\.0\.0\.1:\d+)|frame-src 'self' (http:\/\/127\.0\.0\.1:\d+)/.exec(page.body);
  assert.ok(guestBase, page.body.slice(0, 600));
  assert.equal(curl([`${server.url}/mcp-app-proxy?secret=wrong`]).status, 401);

  const csp = "default-src 'none'; style-src 'unsafe-inline'";
  const stored = curl(storeArgs(server.url, JSON.stringify({ secret: KEY, html: "<p>app</p>", csp })));
  assert.equal(stored.status, 200, stored.body);
  const { nonce, guestUrl } = JSON.parse(stored.body);
  assert.equal(Object.keys(JSON.parse(stored.body)).join(","), "nonce,guestUrl");
  assert.ok(guestUrl.startsWith("http://127.0.0.1:"));
  assert.notEqual(new URL(guestUrl).port, String(server.port));
  for (let i = 0; i < 2; i++) {
    const got = curl([guestUrl]);
    assert.equal(got.status, 200);
    assert.equal(got.body, "<p>app</p>");
    assert.equal(got.headers["content-security-policy"], csp);
    assert.equal(got.headers["referrer-policy"], "strict-origin");
  }
  const head = curl(["-I", guestUrl]);
  assert.equal(head.status, 200);
  assert.equal(head.body, "");
  assert.equal(head.headers["content-security-policy"], csp);
  assert.equal(curl(["-X", "POST", guestUrl]).status, 405);
  assert.equal(curl(["-X", "DELETE", guestUrl]).status, 405);
  const guestRoot = new URL(guestUrl).origin;
  assert.equal(curl([`${guestRoot}/`]).status, 404);
  const missing = curl([`${guestRoot}/mcp-app-guest?nonce=00000000-0000-4000-8000-000000000000`]);
  assert.equal(missing.status, 404);
  assert.equal(missing.body, "Guest content not found");
  assert.equal(curl(storeArgs(server.url, JSON.stringify({ secret: "wrong", html: "x" }))).status, 401);
  assert.equal(curl(storeArgs(server.url, JSON.stringify({ secret: KEY, html: "x" }), "text/plain")).status, 415);
  const big = curl(storeArgs(server.url, JSON.stringify({ secret: KEY, html: "x".repeat(16 * 1024 * 1024) })));
  assert.equal(big.status, 413);
  assert.match(big.body, /length limit exceeded$/);

  // 64 more pages push the first one out.
  for (let i = 0; i < 64; i++) {
    assert.equal(curl(storeArgs(server.url, JSON.stringify({ secret: KEY, html: `page ${i}` }))).status, 200);
  }
  assert.equal(curl([guestUrl]).status, 404);
});

await run("proxy: an IPv4-mapped peer is no loopback client", async (cleanup) => {
  const server = await startServe({ args: ["--host", "[::ffff:127.0.0.1]"] });
  cleanup.push(async () => {
    await server.stop();
    rmSync(server.root, { recursive: true, force: true });
  });
  const page = curl([`http://127.0.0.1:${server.port}/mcp-app-proxy?secret=${KEY}`]);
  assert.equal(page.status, 400);
  assert.equal(page.body, "MCP app proxy is only available to loopback clients");
  const stored = curl(storeArgs(`http://127.0.0.1:${server.port}`, JSON.stringify({ secret: KEY, html: "x" })));
  assert.equal(stored.status, 400);
  assert.equal(stored.body, "MCP app guest storage is only available to loopback clients");
  assert.equal(curl(storeArgs(`http://127.0.0.1:${server.port}`, JSON.stringify({ secret: "no", html: "x" }))).status, 401);
});

rmSync(dirname(bodyFile), { recursive: true, force: true });
