// Skills, agents and projects managed through the sources methods, over both transports:
// each created, listed, updated (a skill's folder following its new name), exported,
// imported and deleted at each scope, with the files on disk checked and every refusal's
// text. The user's folders lie below the fresh TOVAN_PATH_ROOT; HOME points into the
// test's own folder too, so nothing of the real user's is read.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { onBothTransports, runSteps } from "./both_transports.mjs";
import { initializeParams, run, serving, tempFolder, withStream, wsStream } from "./serve_harness.mjs";

const S = "_tovan/unstable/sources/";
const home = tempFolder("tovan-sources-home-");
process.on("exit", () => rmSync(home, { recursive: true, force: true }));

const invalid = (data) => ({ code: -32602, data });
const read = (...parts) => readFileSync(join(...parts), "utf8");
const names = (answer) => answer.sources.map((s) => s.name);

await onBothTransports("sources methods", { env: { HOME: home } }, async (ctx, { root }) => {
  const work = join(root, "work");
  mkdirSync(work, { recursive: true });
  const globalSkills = join(root, ".agents", "skills");
  const projectSkills = join(work, ".agents", "skills");
  const globalAgents = join(root, ".agents", "agents");
  const projectAgents = join(work, ".agents", "agents");
  const projects = join(root, "data", "projects");
  const global = { scope: "global" };
  const inWork = { scope: "projectDir", projectDir: work };
  const state = {};

  await runSteps(ctx, [
    // Skills: created in the user's folder and in a project folder.
    [S + "create", { type: "skill", name: "web-app", description: "it's a shop", content: "Do X.", target: global, properties: { arguments: ["a", "b"] } },
      (a) => assert.deepEqual(a, { source: { type: "skill", name: "web-app", description: "it's a shop", content: "Do X.",
        path: join(globalSkills, "web-app"), global: true, writable: true, properties: { arguments: ["a", "b"] } } })],
    [S + "create", { type: "skill", name: "web-app", description: "again", content: "", target: global }, invalid('A source named "web-app" already exists')],
    [S + "create", { type: "skill", name: "lint", description: "Lints", content: "", target: inWork },
      (a) => assert.deepEqual(a.source, { type: "skill", name: "lint", description: "Lints", content: "", path: join(projectSkills, "lint"), global: false, writable: true })],
    [S + "create", { type: "skill", name: "My Skill", description: "d", content: "", target: global },
      invalid('Invalid skill name "My Skill". Names may only contain lowercase letters, digits, and hyphens.')],
    [S + "create", { type: "skill", name: "x", description: "d", content: "", target: { scope: "projectId", projectId: "nope" } },
      invalid('Project "nope" has no working directories configured')],
    [S + "create", { type: "skill", name: "x", description: "d", content: "", target: { scope: "projectDir", projectDir: "  " } },
      invalid("projectDir must not be empty when global is false")],
    [S + "create", { type: "builtinSkill", name: "x", description: "d", content: "", target: global },
      invalid("Source type 'builtin skill' is not supported for mutation.")],
    [S + "create", { type: "skill", name: "x", description: "d", content: "" }, invalid("missing field `target`")],
    [S + "create", { type: "Skill", name: "x", description: "d", content: "", target: global },
      invalid("unknown variant `Skill`, expected one of `skill`, `builtinSkill`, `recipe`, `subrecipe`, `agent`, `project`")],
    [S + "create", { type: "skill", name: "x", description: "d", content: "", target: { scope: "Global" } },
      invalid("unknown variant `Global`, expected one of `global`, `projectDir`, `projectId`")],
    [S + "create", { type: "skill", name: "x", description: "d", content: "", target: global, properties: null },
      invalid("invalid type: null, expected a map")],

    // Projects: one file per slug; its title is the frontmatter's name.
    [S + "create", { type: "project", name: "shop", description: "Shop", content: "Notes", target: inWork, properties: { title: "Web Shop", workingDirs: [work] } },
      (a) => assert.deepEqual(a.source, { type: "project", name: "shop", description: "Shop", content: "Notes", path: join(projects, "shop.md"),
        global: true, writable: true, properties: { title: "Web Shop", workingDirs: [work] } })],
    // A project scope acts on the project's first working directory.
    [S + "create", { type: "skill", name: "deploy", description: "Deploys", content: "Ship it.", target: { scope: "projectId", projectId: "shop" } },
      (a) => assert.equal(a.source.path, join(projectSkills, "deploy"))],

    // Agents: the file is named after the name, the first free number on a clash.
    [S + "create", { type: "agent", name: "Code Reviewer", description: "Reviews", content: "Read the diff.", target: global, properties: { model: "gpt-4o" } },
      (a) => assert.deepEqual(a.source, { type: "agent", name: "Code Reviewer", description: "Reviews", content: "Read the diff.",
        path: join(globalAgents, "code-reviewer.md"), global: true, writable: true, properties: { model: "gpt-4o" } })],
    [S + "create", { type: "agent", name: "code reviewer", description: "Second", content: "x", target: global },
      (a) => assert.equal(a.source.path, join(globalAgents, "code-reviewer-2.md"))],
    [S + "create", { type: "agent", name: "!!!", description: "Local", content: "Here.", target: inWork },
      (a) => assert.deepEqual([a.source.path, a.source.global], [join(projectAgents, "agent.md"), false])],
    // The name is lower-cased by Unicode first: the Kelvin sign is a k, a dotted capital I an
    // i and a combining dot.
    [S + "create", { type: "agent", name: "\u212Aelvin \u0130d", description: "d", content: "", target: global },
      (a) => assert.equal(a.source.path, join(globalAgents, "kelvin-i-d.md"))],
    [S + "delete", { type: "agent", path: join(globalAgents, "kelvin-i-d.md") }, {}],
    [S + "create", { type: "agent", name: "a/b", description: "d", content: "", target: global },
      invalid('Invalid agent name "a/b". Names must not contain path separators.')],
    [S + "create", { type: "agent", name: "x", description: "d", content: "", target: { scope: "projectDir" } }, invalid("missing field `projectDir`")],
  ], state);

  assert.equal(read(globalSkills, "web-app", "SKILL.md"),
    "---\nname: web-app\ndescription: 'it''s a shop'\nmetadata:\n  arguments:\n  - a\n  - b\n---\n\nDo X.\n");
  assert.equal(read(projectSkills, "lint", "SKILL.md"), "---\nname: lint\ndescription: 'Lints'\n---\n");
  assert.equal(read(projects, "shop.md"), `---\nname: Web Shop\ndescription: Shop\ntitle: Web Shop\nworkingDirs:\n- ${work}\n---\n\nNotes\n`);
  assert.equal(read(globalAgents, "code-reviewer.md"), "---\nname: Code Reviewer\ndescription: Reviews\nmodel: gpt-4o\n---\n\nRead the diff.\n");

  writeFileSync(join(projects, "notes.txt"), "not a project");
  // Entries that cannot be read as a project are left out of the listing.
  execFileSync("mkfifo", [join(projects, "pipe.md")]);
  mkdirSync(join(projects, "folder.md"));
  symlinkSync(join(root, "nowhere.md"), join(projects, "gone.md"));
  writeFileSync(join(projects, "upper.MD"), "---\nname: upper\n---\n");
  writeFileSync(join(root, "stray.md"), "---\nname: stray\n---\nx");
  mkdirSync(join(work, ".agents", "checks"), { recursive: true });
  writeFileSync(join(work, ".agents", "checks", "security.md"), "---\nmodel: gpt-4o\nturn-limit: 3\n---\nLook for secrets.\n");
  await runSteps(ctx, [
    // Listing: skills and projects sorted by name without a type; one kind with it.
    [S + "list", { projectDir: ` ${work} ` }, (a) => {
      const ours = a.sources.filter((s) => s.type === "project" || s.path.startsWith(root));
      assert.deepEqual(ours.map((s) => [s.type, s.name, s.global]),
        [["skill", "deploy", false], ["skill", "lint", false], ["project", "shop", true], ["skill", "web-app", true]]);
    }],
    // The project's review checks are listed as agents too.
    [S + "list", { type: "agent", projectDir: work }, (a) => {
      assert.deepEqual(a.sources.map((s) => [s.name, s.path, s.global, s.writable]),
        [["!!!", join(projectAgents, "agent.md"), false, true], ["Code Reviewer", join(globalAgents, "code-reviewer.md"), true, true],
          ["code reviewer", join(globalAgents, "code-reviewer-2.md"), true, true],
          ["security", join(work, ".agents", "checks", "security.md"), false, true]]);
      assert.deepEqual(a.sources[3].properties, { kind: "check", model: "gpt-4o", turnLimit: 3 });
      assert.equal(a.sources[3].content, "Look for secrets.");
    }],
    [S + "list", { type: "agent" }, (a) => assert.ok(!names(a).includes("security") && !names(a).includes("!!!"))],
    [S + "list", { type: null }, (a) => assert.ok(names(a).includes("web-app") && names(a).includes("shop") && !names(a).includes("lint"))],
    [S + "list", { type: "recipe" }, invalid("Source type 'recipe' is not supported for listing.")],
    // The array form by position; the listing's members may all be left out.
    [S + "list", ["recipe"], invalid("Source type 'recipe' is not supported for listing.")],
    [S + "list", [{ agent: null }, work], (a) => assert.ok(names(a).includes("security"))],
    [S + "delete", ["skill"], invalid("invalid length 1, expected struct DeleteSourceRequest with 2 elements")],
    [S + "list", { includeProjectSources: null }, invalid("invalid type: null, expected a boolean")],
    [S + "list", { type: "builtinSkill" }, (a) => {
      assert.ok(a.sources.length > 0);
      for (const s of a.sources) assert.deepEqual([s.type, s.path, s.global], ["builtinSkill", `builtin://skills/${s.name}`, true]);
    }],

    // Updates: a skill's folder follows its name and keeps its metadata without properties.
    [S + "update", { type: "skill", path: join(globalSkills, "web-app"), name: "web-shop", description: "A shop", content: "Do Y." },
      (a) => {
        assert.deepEqual(a.source, { type: "skill", name: "web-shop", description: "A shop", content: "Do Y.",
          path: join(globalSkills, "web-shop"), global: true, writable: true, properties: { arguments: ["a", "b"] } });
        assert.ok(!existsSync(join(globalSkills, "web-app")));
        assert.equal(read(globalSkills, "web-shop", "SKILL.md"),
          "---\nname: web-shop\ndescription: 'A shop'\nmetadata:\n  arguments:\n  - a\n  - b\n---\n\nDo Y.\n");
      }],
    [S + "create", { type: "skill", name: "other", description: "Other", content: "", target: global }, (a) => assert.equal(a.source.name, "other")],
    [S + "update", { type: "skill", path: join(globalSkills, "web-shop"), name: "other", description: "d", content: "" },
      invalid('A source named "other" already exists')],
    [S + "update", { type: "skill", path: join(globalSkills, "web-app"), name: "web-app", description: "d", content: "" },
      invalid(`Source "${join(globalSkills, "web-app")}" not found`)],
    [S + "update", { type: "skill", path: "", name: "x", description: "d", content: "" }, invalid("Source path must not be empty")],
    // An agent keeps its file name; empty properties clear the stored ones.
    [S + "update", { type: "agent", path: join(globalAgents, "code-reviewer.md"), name: "Security Reviewer", description: "Guards", content: "Look for holes.", properties: {} },
      (a) => assert.deepEqual(a.source, { type: "agent", name: "Security Reviewer", description: "Guards", content: "Look for holes.",
        path: join(globalAgents, "code-reviewer.md"), global: true, writable: true })],
    [S + "update", { type: "agent", path: join(root, "stray.md"), name: "x", description: "d", content: "" },
      invalid(`Source "${join(root, "stray.md")}" not found`)],
    [S + "update", { type: "project", path: join(projects, "shop.md"), name: "shop", description: "Shop v2", content: "More notes" },
      (a) => assert.deepEqual(a.source.properties, { title: "Web Shop", workingDirs: [work] })],
    [S + "update", { type: "project", path: join(projects, "shop.md"), name: "store", description: "d", content: "" },
      invalid('Project slug cannot be changed (current: "shop", requested: "store")')],
    [S + "update", { type: "project", path: join(root, "stray.md"), name: "shop", description: "d", content: "" },
      invalid(`Path "${join(root, "stray.md")}" is not a project source`)],
    [S + "update", { type: "project", path: join(projects, "notes.txt"), name: "shop", description: "d", content: "" },
      invalid(`Path "${join(projects, "notes.txt")}" is not a markdown file`)],
    [S + "update", { type: "recipe", path: "x", name: "x", description: "d", content: "" },
      invalid("Source type 'recipe' is not supported for mutation.")],

    // Export: a document and a suggested file name per kind.
    [S + "export", { type: "skill", path: join(globalSkills, "web-shop") }, (a) => {
      assert.deepEqual(Object.keys(a), ["json", "filename"]);
      assert.equal(a.filename, "web-shop.skill.json");
      assert.equal(a.json, JSON.stringify({ version: 1, type: "skill", name: "web-shop", description: "A shop", content: "Do Y." }, null, 2));
      state.skill = a.json;
    }],
    [S + "export", { type: "agent", path: join(globalAgents, "code-reviewer.md") }, (a) => {
      assert.equal(a.filename, "security-reviewer.agent.json");
      assert.deepEqual(JSON.parse(a.json), { version: 1, type: "agent", name: "Security Reviewer", description: "Guards", content: "Look for holes." });
      state.agent = a.json;
    }],
    [S + "export", { type: "project", path: join(projects, "shop.md") }, (a) => {
      assert.equal(a.filename, "shop.project.json");
      assert.deepEqual(JSON.parse(a.json), { version: 1, type: "project", name: "shop", title: "Web Shop", description: "Shop v2",
        content: "More notes", properties: { title: "Web Shop", workingDirs: [work] } });
      state.project = a.json;
    }],
    [S + "export", { type: "builtinSkill", path: "builtin://skills/x" }, invalid("Source type 'builtin skill' export is not supported.")],
    [S + "export", { type: "agent" }, invalid("missing field `path`")],

    // Import: into the target, a taken name getting "-imported" and then a number.
    [S + "import", (s) => ({ data: s.skill, target: inWork }), (a) => assert.deepEqual(a, { sources: [{ type: "skill", name: "web-shop",
      description: "A shop", content: "Do Y.", path: join(projectSkills, "web-shop"), global: false, writable: true }] })],
    [S + "import", (s) => ({ data: s.skill, target: inWork }), (a) => assert.equal(a.sources[0].path, join(projectSkills, "web-shop-imported"))],
    [S + "import", (s) => ({ data: s.skill, target: inWork }), (a) => assert.equal(a.sources[0].name, "web-shop-imported-2")],
    [S + "import", (s) => ({ data: s.agent, target: global }), (a) => assert.equal(a.sources[0].path, join(globalAgents, "security-reviewer.md"))],
    [S + "import", (s) => ({ data: s.project, target: inWork }), (a) => assert.deepEqual([a.sources[0].name, a.sources[0].path, a.sources[0].properties.title],
      ["shop-imported", join(projects, "shop-imported.md"), "Web Shop"])],
    // Documents of other producers: "metadata" fills what "properties" leaves, "instructions" stands in for "content".
    [S + "import", { data: JSON.stringify({ version: 1, type: "agent", name: "Meta", description: "d", content: "c",
      metadata: { model: "m1", temperature: 0.2 }, properties: { model: "m2" } }), target: inWork },
      (a) => assert.deepEqual([a.sources[0].path, a.sources[0].properties], [join(projectAgents, "meta.md"), { model: "m2", temperature: 0.2 }])],
    [S + "import", { data: JSON.stringify({ version: 1, name: "from-instructions", description: "d", instructions: "Do Z." }), target: global },
      (a) => assert.deepEqual([a.sources[0].type, a.sources[0].content], ["skill", "Do Z."])],
    [S + "import", { data: "{", target: global }, { code: -32602, data: (d) => d.startsWith("Invalid JSON: ") }],
    [S + "import", { data: '{"version":2,"name":"x"}', target: global }, invalid("Unsupported source export version: 2")],
    [S + "import", { data: '{"version":"1","name":"x"}', target: global }, invalid('Missing or invalid "version" field')],
    [S + "import", { data: '{"version":1,"type":"Agent","name":"x"}', target: global }, invalid("Source type 'Agent' import is not supported.")],
    [S + "import", { data: '{"version":1,"type":"agent"}', target: global }, invalid('Missing or invalid "name" field')],
    [S + "import", { data: '{"version":1,"name":"x"}', target: global }, invalid("Source description must not be empty")],
    // The target is looked at before the data.
    [S + "import", { data: "not json", target: { scope: "projectId", projectId: "nope" } }, invalid('Project "nope" has no working directories configured')],
    [S + "import", { data: "{}" }, invalid("missing field `target`")],

    // Delete: the whole skill folder, the agent file, the project file; then not found.
    [S + "delete", { type: "skill", path: join(globalSkills, "web-shop") }, {}],
    [S + "delete", { type: "skill", path: join(globalSkills, "web-shop") }, invalid(`Source "${join(globalSkills, "web-shop")}" not found`)],
    [S + "delete", { type: "agent", path: join(globalAgents, "code-reviewer-2.md") }, {}],
    [S + "delete", { type: "project", path: join(projects, "shop-imported.md") }, {}],
    [S + "delete", { type: "project", path: join(projects, "shop-imported.md") }, invalid(`Project source "${join(projects, "shop-imported.md")}" not found`)],
    [S + "delete", { type: "subrecipe", path: "x" }, invalid("Source type 'subrecipe' is not supported for mutation.")],
  ], state);

  assert.ok(!existsSync(join(globalSkills, "web-shop")));
  assert.ok(!existsSync(join(globalAgents, "code-reviewer-2.md")));
  assert.ok(!existsSync(join(projects, "shop-imported.md")));
  assert.equal(read(globalAgents, "code-reviewer.md"), "---\nname: Security Reviewer\ndescription: Guards\n---\n\nLook for holes.\n");
  assert.equal(read(globalAgents, "security-reviewer.md"), "---\nname: Security Reviewer\ndescription: Guards\n---\n\nLook for holes.\n");
  assert.equal(read(projectSkills, "web-shop-imported", "SKILL.md"), "---\nname: web-shop-imported\ndescription: 'A shop'\n---\n\nDo Y.\n");
});

// `serve`'s further agent folders are listed by the path they were given, a folder reached
// through a link included, and their agents are read-only.
await run("sources list the further agent folders of serve as given", async (cleanup) => {
  const root = tempFolder("tovan-serve-");
  const real = join(root, "shared-agents");
  mkdirSync(real, { recursive: true });
  writeFileSync(join(real, "rev.md"), "---\nname: rev\ndescription: Reviews\n---\nLook.\n");
  const linked = join(root, "linked-agents");
  symlinkSync(real, linked);
  const server = await serving(cleanup, { root, env: { HOME: home, ADDITIONAL_AGENT_SOURCE_ROOTS: linked } });
  await withStream(wsStream(server), {}, async (ctx) => {
    await ctx.request("initialize", initializeParams());
    const listed = await ctx.request(S + "list", { type: "agent" });
    const rev = listed.sources.find((s) => s.name === "rev");
    assert.ok(rev, JSON.stringify(listed));
    assert.deepEqual([rev.path, rev.global, rev.writable], [join(linked, "rev.md"), true, false]);
    await assert.rejects(ctx.request(S + "delete", { type: "agent", path: rev.path }), (e) => e.data === "Source is read-only");
  });
});
