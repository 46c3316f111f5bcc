// The user's skills as `tovan acp` lists them and acts on them: every folder the listing
// reads a skill from is one the update, export and delete accept, with the XDG
// configuration home set to somewhere else.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { cleanupTovan, initializeParams, providerEnv, run, startTovan, tempFolder, withClient } from "../../../acp/tests/sdk/harness.mjs";

const S = "_tovan/unstable/sources/";

const writeSkill = (folder, name) => {
  mkdirSync(join(folder, name), { recursive: true });
  writeFileSync(join(folder, name, "SKILL.md"), `---\nname: ${name}\ndescription: from ${folder}\n---\nbody of ${name}\n`);
};

await run("the user's skills answer where they are listed", async (cleanup) => {
  const root = tempFolder();
  const home = join(root, "home");
  const xdg = join(root, "xdg");
  // [skill, folder of skills]: the profile is the root, as for its .agents folder.
  const listed = [
    ["in-agents", join(root, ".agents", "skills")],
    ["in-config", join(root, "config", "skills")],
    ["in-claude", join(root, ".claude", "skills")],
    ["in-shared", join(root, ".config", "agents", "skills")],
  ];
  // Folders that are no skill folder of this user.
  const elsewhere = [
    ["beside-xdg-config", join(xdg, "agents", "skills")],
    ["beside-root-config", join(root, "agents", "skills")],
    ["in-home-shared", join(home, ".config", "agents", "skills")],
  ];
  for (const [name, folder] of [...listed, ...elsewhere]) writeSkill(folder, name);

  const tovan = startTovan({ root, env: providerEnv(null, { HOME: home, XDG_CONFIG_HOME: xdg }) });
  cleanupTovan(cleanup, tovan);
  await withClient(tovan, {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());
    const { sources } = await ctx.request(`${S}list`, { type: "skill" });
    const names = sources.map((s) => s.name);
    for (const [name] of elsewhere) assert.ok(!names.includes(name), `${name} is not listed`);
    for (const [name, folder] of listed) {
      const source = sources.find((s) => s.name === name);
      assert.ok(source, `${name} is listed among ${names.join(", ")}`);
      assert.ok(source.global && source.writable, name);

      const exported = await ctx.request(`${S}export`, { type: "skill", path: source.path });
      assert.match(exported.json, new RegExp(`body of ${name}`), name);

      const updated = await ctx.request(`${S}update`, {
        type: "skill", path: source.path, name, description: "changed", content: `new body of ${name}`,
      });
      assert.equal(updated.source.description, "changed", name);
      assert.match(readFileSync(join(folder, name, "SKILL.md"), "utf8"), new RegExp(`new body of ${name}`), name);

      assert.deepEqual(await ctx.request(`${S}delete`, { type: "skill", path: source.path }), {}, name);
      assert.ok(!existsSync(join(folder, name)), `${name} is deleted`);
    }
  });
});
