// Signing a provider in over `tovan acp`: Hugging Face's browser flow against a loopback
// authorization server, with a fake opener on PATH playing the user who approves, and
// the refusals before any flow starts.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

import { providerEnv, rejectsWith, run, serve, tempFolder, until } from "../../../acp/tests/sdk/harness.mjs";

const P = "_tovan/unstable/providers/";

// The authorization page sends the browser back at once, as a user who approves; the
// token endpoint answers with fresh tokens and records what it was sent.
async function fakeAuthorizationServer() {
  const exchanges = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (req.method === "GET" && url.pathname === "/oauth/authorize") {
      const back = new URL(url.searchParams.get("redirect_uri"));
      back.searchParams.set("code", "code-123");
      back.searchParams.set("state", url.searchParams.get("state"));
      res.writeHead(302, { location: back.href }).end();
      return;
    }
    if (req.method === "POST" && url.pathname === "/oauth/token") {
      let body = "";
      req.on("data", (d) => (body += d));
      req.on("end", () => {
        exchanges.push(new URLSearchParams(body));
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify({ access_token: "hf_signed_in", refresh_token: "hf_refresh", expires_in: 3600 }));
      });
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${server.address().port}`, exchanges, close: () => server.close() };
}

// An opener that fetches the page in the background and returns at once, as a real one does;
// it keeps the last page it was shown in "page.html" beside itself.
function fakeOpener() {
  const bin = tempFolder("tovan-opener-");
  mkdirSync(bin, { recursive: true });
  const opener = join(bin, "xdg-open");
  writeFileSync(opener, `#!/bin/sh\n( curl -sL "$1" > "${join(bin, "page.html")}" 2>/dev/null & )\nexit 0\n`);
  chmodSync(opener, 0o755);
  return bin;
}

await run("provider sign-in over tovan acp", async (cleanup) => {
  const auth = await fakeAuthorizationServer();
  const bin = fakeOpener();
  const root = tempFolder();
  cleanup.push(() => auth.close());
  cleanup.push(() => rmSync(bin, { recursive: true, force: true }));
  cleanup.push(() => rmSync(root, { recursive: true, force: true }));
  const env = providerEnv(null, { PATH: `${bin}:${process.env.PATH}`, HUGGINGFACE_OAUTH_BASE_URL: auth.url });
  delete env.HF_TOKEN;
  await serve({ root, env }, async (ctx) => {
    const call = (method, params) => ctx.request(P + method, params);
    // Refused before any flow or provider starts.
    await rejectsWith(call("config/authenticate", { providerId: "nope" }), -32602, "Unknown provider: Unknown provider: nope");
    await rejectsWith(call("config/authenticate", { providerId: "openai" }), -32602,
      "Provider does not support native authentication: openai");
    await rejectsWith(call("config/authenticate", {}), -32602, (d) => d.startsWith("missing field `providerId`"));

    const before = await call("config/status", { providerIds: ["huggingface"] });
    assert.deepEqual(before.statuses, [{ providerId: "huggingface", isConfigured: false }]);

    const answer = await call("config/authenticate", { providerId: "huggingface" });
    assert.deepEqual(answer.status, { providerId: "huggingface", isConfigured: true });
    assert.ok(Array.isArray(answer.refresh.started) && Array.isArray(answer.refresh.skipped), JSON.stringify(answer));
    assert.equal(auth.exchanges.length, 1);
    assert.equal(auth.exchanges[0].get("code"), "code-123");
    assert.equal(auth.exchanges[0].get("grant_type"), "authorization_code");

    const tokens = join(root, "config", "huggingface", "oauth", "tokens.json");
    assert.ok(existsSync(tokens), "no token file");
    assert.equal(statSync(tokens).mode & 0o777, 0o600);
    assert.equal(JSON.parse(readFileSync(tokens, "utf8")).access_token, "hf_signed_in");

    // The browser was shown the success page, which closes its own window after two seconds.
    const page = join(bin, "page.html");
    const shown = await until(() => existsSync(page) && readFileSync(page, "utf8").includes("</html>") && readFileSync(page, "utf8"), "the success page");
    assert.match(shown, /<title>tovan - Hugging Face Authorization Successful<\/title><script>setTimeout\(\(\) => window\.close\(\), 2000\);<\/script>/);
    assert.match(shown, /<div class="container"><h1>Authorization Successful<\/h1>/);
  });
});
