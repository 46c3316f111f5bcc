/*
 * Checks which hint files load_hints picks, in what order it joins them, and which boundary and
 * ignore rules their imports get. The tests pass names and locations explicitly, with both global
 * folders placed inside the temporary folder, so a developer's own hint files cannot slip into the
 * results. The last test covers where the default names come from.
 */
#include <string>

#include <gtest/gtest.h>

#include <tovan/config/config.hpp>
#include <tovan/hints/context_file_names.hpp>
#include <tovan/hints/load_hints.hpp>
#include <tovan/os/environment.hpp>

#include "hint_fixture.hpp"

namespace tovan::hints {
namespace {

namespace fs = std::filesystem;

// The order counts: within one folder .tovanhints is read before AGENTS.md, which is why the
// expected texts have "dot" ahead of "app".
const std::vector<std::string> kNames = {".tovanhints", "AGENTS.md"};
constexpr const char* kGlobal = "\n### Global Hints\nThese are my global tovan hints.\n";
constexpr const char* kProject = "### Project Hints\nThese are hints for working on the project in this directory.\n";

class LoadHints : public testing::HintFolder {
protected:
  // Neither folder is created here; a test that writes nothing into them also shows that missing
  // global files are skipped.
  HintLocations locations() const { return {root() / "config", root() / "home/.agents"}; }
};

TEST_F(LoadHints, ProjectFilesFromRootDown) {
  mkdir("repo/.git");
  write("repo/AGENTS.md", "root");
  write("repo/app/AGENTS.md", "app");
  write("repo/app/.tovanhints", "dot");
  write("repo/app/deeper/AGENTS.md", "below the working folder");
  EXPECT_EQ(load_hints(root() / "repo/app", kNames, locations()), std::string(kProject) + "root\ndot\napp");

  // A ".git" file (a linked worktree) marks the root as well.
  fs::remove_all(root() / "repo/.git");
  write("repo/.git", "gitdir: /elsewhere\n");
  EXPECT_EQ(find_git_root(root() / "repo/app"), root() / "repo");
  // Outside any repository only the working folder counts.
  fs::remove(root() / "repo/.git");
  // The search for ".git" now climbs to the top of the filesystem, so this holds only if no folder
  // above the temporary one has a ".git".
  EXPECT_EQ(load_hints(root() / "repo/app", kNames, locations()), std::string(kProject) + "dot\napp");
}

TEST_F(LoadHints, GlobalAndProjectParts) {
  mkdir("w");
  EXPECT_EQ(load_hints(root() / "w", kNames, locations()), std::nullopt);

  write("config/AGENTS.md", "g1");
  write("home/.agents/AGENTS.md", "g2");
  EXPECT_EQ(load_hints(root() / "w", kNames, locations()), std::string(kGlobal) + "g1\ng2");

  write("w/AGENTS.md", "p");
  write("w/.tovanhints", "");  // empty: adds nothing, not even a separator
  // The global part opens with a line break of its own, and a blank line separates it from the
  // project part.
  EXPECT_EQ(load_hints(root() / "w", kNames, locations()), std::string(kGlobal) + "g1\ng2\n\n" + kProject + "p");

  // Without "AGENTS.md" among the names the .agents folder is not read.
  write("config/HINTS.txt", "h");
  write("w/HINTS.txt", "ph");
  EXPECT_EQ(load_hints(root() / "w", {"HINTS.txt"}, locations()),
            std::string(kGlobal) + "h\n\n" + kProject + "ph");
}

TEST_F(LoadHints, ProjectImportsHonourGitignoreOfTheChain) {
  mkdir("repo/.git");
  write("repo/.gitignore", "private.md\n");
  // The pattern stands in the repository's .gitignore, yet the file lies in app, so this passes
  // only if ignore files above the working folder are read.
  write("repo/app/private.md", "P");
  write("repo/app/public.md", "Q");
  write("repo/app/AGENTS.md", "@private.md @public.md");
  write("repo/shared.md", "S");
  write("repo/app/.tovanhints", "@../shared.md");  // the repository root is the boundary
  auto text = load_hints(root() / "repo/app", kNames, locations());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::string(kProject) + testing::section("../shared.md", "S") + "\n@private.md " +
                       testing::section("public.md", "Q"));

  // Global hint files take no ignore patterns and their own folder as boundary.
  write("config/private.md", "G");
  // config/private.md has the very name the project ignores and is still imported, while
  // ../repo/shared.md lies outside the config folder and stays as written.
  write("config/AGENTS.md", "@private.md @../repo/shared.md");
  text = load_hints(root() / "repo/app", kNames, locations());
  ASSERT_TRUE(text);
  // Only the start is compared, because the project part from above still follows.
  EXPECT_TRUE(text->starts_with(std::string(kGlobal) + testing::section("private.md", "G") + " @../repo/shared.md"))
      << *text;
}

TEST_F(LoadHints, ContextFileNamesSetting) {
  struct Case {
    const char* value;  // the environment's CONTEXT_FILE_NAMES, or none
    std::vector<std::string> names;
  };
  // A value that is not a list of strings, be it a number or a list of numbers, falls back to the
  // default names just as an unset one does.
  const Case cases[] = {
      {nullptr, kNames},
      {R"(["A.md","B.md"])", {"A.md", "B.md"}},
      {"42", kNames},
      {R"([1,2])", kNames},
  };
  for (const auto& c : cases) {
    os::MapEnvironment env;
    if (c.value) {
      env.set("CONTEXT_FILE_NAMES", c.value);
    }
    auto config = config::Config::for_folder(root() / "cfg", env);
    EXPECT_EQ(context_file_names(*config), c.names) << (c.value ? c.value : "unset");
  }
}

}  // namespace
}  // namespace tovan::hints
