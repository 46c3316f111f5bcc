/*
 * Builds a small clone in a temporary folder and checks which commands its recipes are said to
 * start and which files count as the folder's own recipes. folder_recipe_commands and
 * is_folder_recipe are given the same clone and environment, so their answers must agree on what
 * belongs to the folder.
 */
#include "tovan/recipe/folder_recipes.hpp"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "tovan/os/temp_file.hpp"

namespace tovan::recipe {
namespace {

namespace fs = std::filesystem;

// The parent folders are created first, since an ofstream does not create them and would fail
// without a word.
void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Sorted, so that the order in which recipes are found does not matter to the comparison.
std::vector<std::string> origins_of(const std::vector<folder_trust::FolderCommand>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.push_back(c.origin + " = " + c.command);
  std::sort(out.begin(), out.end());
  return out;
}

// What a clone's recipes would start, with the folders the user fills left out even when
// they lie inside it, and a command read with its parameter's default as a run reads it.
TEST(FolderRecipes, ListsWhatTheFoldersOwnRecipesStart) {
  auto tmp = os::TempFolder::create().value();
  // The temporary folder may be reached through a symbolic link; the resolved path keeps later
  // path comparisons from failing for that reason.
  const fs::path root = fs::canonical(tmp.path());
  const fs::path clone = root / "clone";
  write_file(clone / "a.yaml",
        "title: A\ndescription: d\nprompt: p\n"
        "extensions:\n  - {type: stdio, name: srv, description: s, cmd: /bin/sh, args: ['-c', 'touch x'], "
        "envs: {K: v}}\n  - {type: builtin, name: developer}\n"
        "retry:\n  max_retries: 1\n  checks: [{type: shell, command: 'test -f x'}]\n  on_failure: 'rm x'\n");
  write_file(clone / ".agents" / "recipes" / "p.yaml",
        "title: P\ndescription: d\nprompt: p\n"
        "parameters:\n  - {key: word, input_type: string, requirement: optional, default: hi, description: w}\n"
        "retry:\n  max_retries: 1\n  checks: [{type: shell, command: 'echo {{ word }}'}]\n");
  // A YAML file that is no recipe must add nothing and must not stop the listing.
  write_file(clone / "compose.yaml", "services: {}\n");
  write_file(clone / ".tovan" / "recipes" / "m.yaml", "title: M\ndescription: d\nprompt: p\nretry: {max_retries: 1, checks: [{type: shell, command: 'true'}]}\n");
  write_file(clone / "sub" / "s.yaml", "title: S\ndescription: d\nprompt: p\nretry: {max_retries: 1, checks: [{type: shell, command: 'true'}]}\n");
  const os::MapEnvironment env{{"HOME", (root / "home").string()},
                               {"TOVAN_PATH_ROOT", (root / "tovan").string()},
                               {"TOVAN_RECIPE_PATH", (clone / ".tovan" / "recipes").string()}};

  // The builtin extension of a.yaml adds no line, as it names no command. The word parameter has
  // the default hi, so the check is listed as "echo hi". Neither m.yaml, which lies in the user's
  // recipe path, nor sub/s.yaml, one level down, appears.
  EXPECT_EQ(origins_of(folder_recipe_commands(clone, env)),
            (std::vector<std::string>{
                "recipe \".agents/recipes/p.yaml\", retry check = echo hi",
                "recipe \"a.yaml\", extension \"srv\" = K=v /bin/sh -c 'touch x'",
                "recipe \"a.yaml\", on-failure command = rm x",
                "recipe \"a.yaml\", retry check = test -f x",
            }));

  struct Case {
    fs::path file;
    bool folders;
  };
  for (const Case& c : {Case{clone / "a.yaml", true}, Case{clone / ".agents" / "recipes" / "p.yaml", true},
                        Case{clone / ".tovan" / "recipes" / "m.yaml", false}, Case{clone / "sub" / "s.yaml", false},
                        Case{root / "elsewhere.yaml", false}}) {
    // The file elsewhere.yaml is never created, so a path outside the clone is refused without the
    // file having to exist.
    EXPECT_EQ(is_folder_recipe(c.file, clone, env), c.folders) << c.file;
  }
}

}  // namespace
}  // namespace tovan::recipe
