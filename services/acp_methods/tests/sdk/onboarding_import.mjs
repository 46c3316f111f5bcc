// The onboarding import through the program, over `tovan acp` (stdio) and `tovan serve`
// (WebSocket), one script on both: a second configuration folder and a desktop client's
// file made under the root are offered by the scan with their counts, and the apply
// takes over the provider, extensions, secrets (kept out of config.yaml) and skills.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { onBothTransports, rejectsWith } from "../../../acp_http/tests/serve_harness.mjs";

const U = "_tovan/unstable/";
const IMPORTED_SECRET = "sk-imported-secret-abcdef";

// A home under the root with an older configuration folder and the desktop client's file.
function plant(root) {
  const home = join(root, "home");
  const old = join(home, ".config", "tovan");
  mkdirSync(join(old, "skills", "alpha"), { recursive: true });
  mkdirSync(join(old, "skills", "notes"), { recursive: true });
  writeFileSync(join(old, "skills", "alpha", "SKILL.md"), "---\nname: alpha\ndescription: a\n---\nbody\n");
  writeFileSync(join(old, "skills", "notes", "README.md"), "not a skill\n");
  writeFileSync(
    join(old, "config.yaml"),
    "TOVAN_PROVIDER: openai\nTOVAN_MODEL: gpt-4o-mini\nextensions:\n  imported_ext:\n    enabled: true\n    type: builtin\n    name: imported_ext\n    description: old\n",
  );
  writeFileSync(join(old, "secrets.yaml"), `IMPORTED_KEY: ${IMPORTED_SECRET}\n`);
  const claude = join(home, ".config", "Claude");
  mkdirSync(claude, { recursive: true });
  writeFileSync(
    join(claude, "claude_desktop_config.json"),
    JSON.stringify({
      mcpServers: {
        "My Server!": { command: "node", args: ["server.js"], env: { PATH: "/bin", FOO: "1" }, type: "stdio" },
        empty: { command: "  " },
      },
    }),
  );
  return { home, oldConfig: join(old, "config.yaml"), claudeFile: join(claude, "claude_desktop_config.json") };
}

async function script(ctx, root, planted) {
  const call = (m, params) => ctx.request(U + m, params);
  const tovanId = `tovan_config:${planted.oldConfig}`;
  const claudeId = `claude_desktop:${planted.claudeFile}`;

  const { candidates } = await call("onboarding/import/scan", {});
  const mine = candidates.filter((c) => c.id === tovanId || c.id === claudeId);
  assert.deepEqual(mine, [
    {
      id: claudeId,
      sourceKind: "claude_desktop",
      displayName: "Claude Desktop tools",
      path: planted.claudeFile,
      counts: { providers: 0, extensions: 1, sessions: 0, skills: 0, projects: 0, preferences: 0 },
      warnings: ["Claude MCP server 'empty' has no command."],
    },
    {
      id: tovanId,
      sourceKind: "tovan_config",
      displayName: "Existing Tovan configuration",
      path: planted.oldConfig,
      counts: { providers: 1, extensions: 1, sessions: 0, skills: 1, projects: 0, preferences: 0 },
      warnings: [],
    },
  ]);
  const names = candidates.map((c) => c.displayName);
  assert.deepEqual(names, [...names].sort());
  const onlyClaude = await call("onboarding/import/scan", { sources: ["claude_desktop", "claude_desktop"] });
  assert.ok(onlyClaude.candidates.every((c) => c.sourceKind === "claude_desktop"));
  await rejectsWith(call("onboarding/import/scan", { sources: ["elsewhere"] }), -32602, (d) =>
    d.startsWith("unknown variant `elsewhere`"),
  );

  const zero = { providers: 0, extensions: 0, sessions: 0, skills: 0, projects: 0, preferences: 0 };
  assert.deepEqual(await call("onboarding/import/apply", {}), { imported: zero, skipped: zero, warnings: [] });

  const applied = await call("onboarding/import/apply", { candidateIds: [tovanId, claudeId, "tovan_config"] });
  assert.deepEqual(applied, {
    imported: { ...zero, providers: 1, extensions: 2, skills: 1 },
    skipped: zero,
    warnings: [
      "Session history already lives in the Tovan data store when available.",
      "Skipped Claude MCP server 'empty' because it has no command.",
      "Imported Claude Desktop MCP servers are disabled by default.",
      "Skipped unknown import candidate: tovan_config",
    ],
    providerDefaults: { providerId: "openai", modelId: "gpt-4o-mini" },
  });
  assert.deepEqual(await call("defaults/read", {}), { providerId: "openai", modelId: "gpt-4o-mini" });
  const secret = (await call("config/read", { key: "IMPORTED_KEY", isSecret: true })).value;
  assert.equal(secret, "sk-impor" + "*".repeat(IMPORTED_SECRET.length - 8));
  const configYaml = readFileSync(join(root, "config", "config.yaml"), "utf8");
  assert.ok(!configYaml.includes(IMPORTED_SECRET), "an imported secret went into config.yaml");
  assert.ok(existsSync(join(root, "config", "skills", "alpha", "SKILL.md")));
  assert.ok(!existsSync(join(root, "config", "skills", "notes")));
  const extensions = (await call("config/read", { key: "extensions" })).value;
  assert.equal(extensions.imported_ext.description, "old");
  assert.equal(extensions.myserver_.enabled, false);
  assert.equal(extensions.myserver_.name, "My Server!");
  assert.equal(extensions.myserver_.description, "Imported from Claude Desktop");
  assert.equal(extensions.myserver_.cmd, "node");
  assert.deepEqual(Object.keys(extensions.myserver_.envs ?? {}), ["FOO"]);

  // Again: what exists is skipped, nothing is overwritten.
  const again = await call("onboarding/import/apply", { candidateIds: [claudeId, tovanId], enableImportedExtensions: true });
  assert.deepEqual(again.imported, { ...zero, providers: 1 });
  assert.deepEqual(again.skipped, { ...zero, extensions: 2, skills: 1 });
  const broken = await call("onboarding/import/apply", { candidateIds: ["claude_desktop:"] });
  assert.equal(broken.warnings.length, 1);
  assert.ok(broken.warnings[0].startsWith("Skipped Claude Desktop tools import at : "), broken.warnings[0]);
}

await onBothTransports(
  "onboarding import",
  { prepare: plant, env: (planted) => ({ HOME: planted.home }), unset: ["TOVAN_PROVIDER", "TOVAN_MODEL", "XDG_CONFIG_HOME"] },
  (ctx, { root, planted }) => script(ctx, root, planted),
);
