// From a listed path to the source to act on, where the answer depends on folder names,
// links and extensions; agent names and file stems; and request scopes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tovan/os/temp_file.hpp"
#include "tovan/sources/agent_files.hpp"
#include "tovan/sources/projects.hpp"
#include "tovan/sources/source_changes.hpp"
#include "tovan/sources/source_lookup.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::sources {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The lookup functions used here take no environment argument, so the fixture redirects HOME and
// TOVAN_PATH_ROOT through the process environment. The order of members matters: both guards take
// their value from root, and being declared last they are destroyed before the temporary folder.
class Lookup : public ::testing::Test {
protected:
  os::TempFolder tmp = os::TempFolder::create().value();
  fs::path root = fs::canonical(tmp.path());
  tovan::scoped_env::ScopedEnv home{"HOME", (root / "home").string()};
  tovan::scoped_env::ScopedEnv path_root{"TOVAN_PATH_ROOT", (root / "tovan").string()};

  // Folds a result into "ok" or the error text, so that a table can hold both in one column.
  static std::string failure(const SourceResult<fs::path>& r) { return r ? std::string("ok") : r.error().text; }
};

TEST_F(Lookup, AgentFiles) {
  const fs::path agents = root / "any-project" / ".agents" / "agents";
  write_file(agents / "reviewer.md", "---\nname: r\n---\nx");
  write_file(agents / "notes.txt", "x");
  write_file(agents / "LOUD.MD", "x");
  fs::create_directories(agents / "folder.md");
  write_file(root / "elsewhere" / "stray.md", "x");
  write_file(root / "shared" / "team.md", "---\nname: t\n---\nx");
  // The link's folder exists only because stray.md was written into it above; creating the link
  // first would throw.
  fs::create_symlink(agents / "reviewer.md", root / "elsewhere" / "link.md");
  const std::vector<ExtraAgentRoot> extra{{root / "shared", false}};

  const struct {
    fs::path path;
    std::string want;
  } cases[] = {
      // The two folder names are enough; no project folder need be given.
      {agents / "reviewer.md", "ok"},
      {agents / "notes.txt", "Source \"" + (agents / "notes.txt").string() + "\" not found"},
      {agents / "LOUD.MD", "Source \"" + (agents / "LOUD.MD").string() + "\" not found"},
      {agents / "folder.md", "Source \"" + (agents / "folder.md").string() + "\" not found"},
      {root / "elsewhere" / "stray.md", "Source \"" + (root / "elsewhere" / "stray.md").string() + "\" not found"},
      {root / "missing.md", "Source \"" + (root / "missing.md").string() + "\" not found"},
      // A link is judged by where it leads.
      {root / "elsewhere" / "link.md", "ok"},
      // An extra root admits its files whatever its writable flag.
      {root / "shared" / "team.md", "ok"},
      {"", "Source path must not be empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(resolve_agent_file(c.path.string(), extra)), c.want) << c.path;
  // The answer is the target, not the link that was named, so a caller acts on the real file.
  EXPECT_EQ(resolve_agent_file((root / "elsewhere" / "link.md").string(), extra).value(), agents / "reviewer.md");

  // Changing one below the read-only root is refused, and nothing is removed.
  auto removed = delete_source(skills::SourceType::agent, (root / "shared" / "team.md").string(), extra);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text, "Source is read-only");
  EXPECT_TRUE(fs::exists(root / "shared" / "team.md"));
  // With the flag set to true the same file can be deleted. This has to come last, since it
  // removes the file the earlier checks need.
  EXPECT_TRUE(delete_source(skills::SourceType::agent, (root / "shared" / "team.md").string(), {{root / "shared", true}}));
}

TEST_F(Lookup, SkillFolders) {
  const fs::path project = root / "proj";
  write_file(project / ".claude" / "skills" / "fmt" / "SKILL.md", "---\nname: fmt\n---\n");
  // A folder at the right place but without SKILL.md is not a skill.
  fs::create_directories(project / ".claude" / "skills" / "empty");
  write_file(project / ".agents" / "plugins" / "p" / "skills" / "s" / "SKILL.md", "---\nname: s\n---\n");
  write_file(root / "loose" / "x" / "SKILL.md", "---\nname: x\n---\n");
  write_file(root / "tovan" / ".agents" / "skills" / "mine" / "SKILL.md", "---\nname: mine\n---\n");

  const auto nf = [](const fs::path& p) { return "Source \"" + p.string() + "\" not found"; };
  const struct {
    fs::path path;
    std::string want;
  } cases[] = {
      {project / ".claude" / "skills" / "fmt", "ok"},
      {project / ".claude" / "skills" / "empty", nf(project / ".claude" / "skills" / "empty")},
      {project / ".claude" / "skills", nf(project / ".claude" / "skills")},
      // A project plugin's skill is never found, though it holds SKILL.md.
      {project / ".agents" / "plugins" / "p" / "skills" / "s", nf(project / ".agents" / "plugins" / "p" / "skills" / "s")},
      {root / "loose" / "x", nf(root / "loose" / "x")},
      {root / "tovan" / ".agents" / "skills" / "mine", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(resolve_skill_dir(c.path.string())), c.want) << c.path;
}

TEST_F(Lookup, ProjectFiles) {
  // The value depends on TOVAN_PATH_ROOT from the fixture. The last check climbs out of it with
  // three ".." steps, so it must lie three levels below root.
  const fs::path projects = projects_dir().value();
  write_file(projects / "web.md", "---\nname: Web\n---\n");
  write_file(projects / "notes.txt", "x");
  write_file(projects / "nested" / "deep.md", "x");
  write_file(root / "outside.md", "x");
  // A folder with a markdown extension gets the same answer as a missing file.
  fs::create_directories(projects / "dir.md");
  const struct {
    fs::path path;
    std::string want;
  } cases[] = {
      {projects / "web.md", "ok"},
      {projects / "nested" / "deep.md", "ok"},
      {projects / "notes.txt", "Path \"" + (projects / "notes.txt").string() + "\" is not a markdown file"},
      {root / "outside.md", "Path \"" + (root / "outside.md").string() + "\" is not a project source"},
      {projects / "dir.md", "Project source \"" + (projects / "dir.md").string() + "\" not found"},
      {projects / "gone.md", "Project source \"" + (projects / "gone.md").string() + "\" not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(resolve_project_file(c.path.string())), c.want) << c.path;
  // The canonical path is shown for a file outside, whatever way it was named.
  EXPECT_EQ(failure(resolve_project_file((projects / ".." / ".." / ".." / "outside.md").string())),
            "Path \"" + (root / "outside.md").string() + "\" is not a project source");
}

TEST_F(Lookup, PathsCompareByComponents) {
  fs::create_directories(root / "b");
  fs::create_directories(root / "bc");
  // "bc" begins with the text "b", so a plain string prefix test would wrongly place it inside.
  EXPECT_FALSE(path_within(root / "bc", root / "b"));
  EXPECT_TRUE(path_within(root / "b" / "x", root / "b"));
  // The trailing slash gives the path an empty last component, which must not count, and a folder
  // is within itself.
  EXPECT_TRUE(path_within(root / "b", root / "b/"));
}

TEST(AgentNames, RulesAndStems) {
  // Emptiness is judged after trimming: " x " passes, but three spaces count as no name at all.
  const struct {
    std::string name;
    std::string error;  // empty: valid
  } cases[] = {
      {std::string(80, 'a'), ""},
      {" x ", ""},
      {std::string(81, 'a'), "Invalid agent name \"" + std::string(81, 'a') + "\". Names must be at most 80 characters."},
      {"a/b", "Invalid agent name \"a/b\". Names must not contain path separators."},
      {"a\\b", "Invalid agent name \"a\\b\". Names must not contain path separators."},
      {"   ", "Agent name must not be empty"},
  };
  for (const auto& c : cases) {
    auto r = validate_agent_name(c.name);
    EXPECT_EQ(r ? std::string() : r.error().text, c.error) << c.name;
  }
  const std::pair<std::string, std::string> stems[] = {
      {"Code Reviewer", "code-reviewer"},
      {"  \xC3\x9Cn\xC3\xAF" "code Bot  ", "n-code-bot"},
      {"***", "agent"},
      {"\xE2\x84\xAA" "elvin \xC4\xB0" "d", "kelvin-i-d"},
      {" x ", "x"},
      {std::string(63, 'a') + " b", std::string(63, 'a')},
  };
  for (const auto& [name, stem] : stems) EXPECT_EQ(agent_file_stem(name), stem) << name;
}

TEST_F(Lookup, Scopes) {
  const fs::path projects = projects_dir().value();
  write_file(projects / "two.md", "---\nworkingDirs: [/first, /second]\n---\n");
  write_file(projects / "single.md", "---\nworkingDirs: /only\n---\n");
  write_file(projects / "none.md", "---\nworkingDirs: []\n---\n");
  write_file(projects / "number.md", "---\nworkingDirs: [1]\n---\n");
  // Spells the scope as "global" or "local", a space and the folder, with "-" for none. A failure
  // gives the bare message.
  const auto resolved = [](SourceScope scope) {
    auto r = resolve_scope(scope);
    if (!r) return r.error().text;
    return std::string(r->global ? "global" : "local") + " " + r->project_dir.value_or("-");
  };
  const auto none = [](std::string_view slug) {
    return "Project \"" + std::string(slug) + "\" has no working directories configured";
  };
  EXPECT_EQ(resolved(GlobalScope{}), "global -");
  // A blank folder is passed on untrimmed: one separating space and two of its own make three
  // after "local".
  EXPECT_EQ(resolved(ProjectDirScope{"  "}), "local   ");
  EXPECT_EQ(resolved(ProjectIdScope{"two"}), "local /first");
  // All five fail alike: a plain string where a list is needed, an empty list, an entry that is
  // not a string, an absent file and an invalid slug. The caller learns only that no working
  // folder can be had.
  for (const char* slug : {"single", "none", "number", "missing", "Bad Slug"}) {
    EXPECT_EQ(resolved(ProjectIdScope{slug}), none(slug)) << slug;
  }
}

}  // namespace
}  // namespace tovan::sources
