// `tovan serve` over TLS: the self-signed pair written on the first run and reused on
// the second, given certificate files, what openssl sees, and the SDK's client over wss.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, readFileSync, rmSync, statSync, unlinkSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

import { KEY, peers, program, run, send, startServe, tempFolder } from "./serve_harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const fingerprintLine = (stdout) => stdout.split("\n").find((l) => l.startsWith("TOVAND_CERT_FINGERPRINT="));

async function tlsServe(cleanup, root, args = ["--tls"], env = {}) {
  const server = await startServe({ root, args, env, scheme: "https" });
  cleanup.push(() => server.stop());
  for (let i = 0; i < 100 && !fingerprintLine(server.out.stdout); i++) await new Promise((r) => setTimeout(r, 20));
  return server;
}

// The certificate the server presents, as openssl reads it.
function presented(port) {
  const pem = spawnSync("openssl", ["s_client", "-connect", `127.0.0.1:${port}`, "-servername", "localhost"], {
    input: "",
    encoding: "utf8",
  }).stdout;
  const cert = pem.slice(pem.indexOf("-----BEGIN CERTIFICATE-----"), pem.indexOf("-----END CERTIFICATE-----") + 25);
  return execFileSync("openssl", ["x509", "-noout", "-fingerprint", "-sha256", "-subject", "-ext", "subjectAltName"], {
    input: cert,
    encoding: "utf8",
  });
}

await run("self-signed: written on the first run, the same line on the second, wss", async (cleanup) => {
  const root = tempFolder("tovan-serve-tls-");
  cleanup.push(() => rmSync(root, { recursive: true, force: true }));
  const first = await tlsServe(cleanup, root);
  const line = fingerprintLine(first.out.stdout);
  assert.match(line ?? "", /^TOVAND_CERT_FINGERPRINT=([0-9A-F]{2}:){31}[0-9A-F]{2}$/);
  const seen = presented(first.port);
  assert.ok(seen.includes(`Fingerprint=${line.split("=")[1]}`), seen);
  assert.match(seen, /subject=CN\s*=\s*tovand localhost/);
  assert.match(seen, /IP Address:127\.0\.0\.1, DNS:localhost/);
  const tlsDir = join(root, "config", "tls");
  assert.ok(existsSync(join(tlsDir, "server.pem")) && existsSync(join(tlsDir, "server.key")));
  // The folders that hold the private key are their owner's alone.
  for (const folder of [join(root, "config"), tlsDir]) assert.equal(statSync(folder).mode & 0o077, 0, folder);
  assert.equal(statSync(join(tlsDir, "server.key")).mode & 0o077, 0);
  assert.equal((await send(first, { path: "/health", ca: readFileSync(join(tlsDir, "server.pem")) })).body, "ok");

  const wss = spawnSync(process.execPath, [join(here, "wss_client.mjs"), peers, program, String(first.port), KEY, root], {
    env: { ...process.env, NODE_EXTRA_CA_CERTS: join(tlsDir, "server.pem") },
    encoding: "utf8",
    timeout: 60000,
  });
  assert.equal(wss.status, 0, wss.stderr);
  assert.equal(JSON.parse(wss.stdout.trim()).agent, "tovan");
  await first.stop();

  const second = await tlsServe(cleanup, root);
  assert.equal(fingerprintLine(second.out.stdout), line);
  await second.stop();

  // Without its key the stored pair cannot be used: a new one, a new line.
  unlinkSync(join(tlsDir, "server.key"));
  const third = await tlsServe(cleanup, root);
  assert.notEqual(fingerprintLine(third.out.stdout), line);
});

await run("given certificate and key files", async (cleanup) => {
  const folder = tempFolder("tovan-serve-certs-");
  cleanup.push(() => rmSync(folder, { recursive: true, force: true }));
  const cert = join(folder, "c.pem");
  const key = join(folder, "k.pem");
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert,
    "-days", "2", "-subj", "/CN=given", "-addext", "subjectAltName=IP:127.0.0.1",
  ], { stdio: "ignore" });
  const expected = execFileSync("openssl", ["x509", "-in", cert, "-noout", "-fingerprint", "-sha256"], { encoding: "utf8" })
    .trim()
    .split("=")[1];
  const server = await tlsServe(cleanup, undefined, ["--tls-cert-path", cert, "--tls-key-path", key]);
  assert.equal(fingerprintLine(server.out.stdout), `TOVAND_CERT_FINGERPRINT=${expected}`);
  assert.match(presented(server.port), /subject=CN\s*=\s*given/);
  assert.ok(!existsSync(join(server.root, "config", "tls")));
  rmSync(server.root, { recursive: true, force: true });
});

await run("TOVAN_TLS turns TLS on without --tls", async (cleanup) => {
  const server = await tlsServe(cleanup, undefined, [], { TOVAN_TLS: "true" });
  assert.match(fingerprintLine(server.out.stdout) ?? "", /^TOVAND_CERT_FINGERPRINT=/);
  assert.equal((await send(server, { path: "/status" })).body, "ok");
  await server.stop();
  rmSync(server.root, { recursive: true, force: true });
});
