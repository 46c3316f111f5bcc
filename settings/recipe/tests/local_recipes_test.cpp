/*
 * Checks recipe identifiers, the search folders and the listing of recipes on disk, and the
 * opening of a recipe file. Identifiers are hashes of the path text, so they must stay the same
 * from one release to the next. The listing test fills two folders, names them through an
 * environment map and follows them from the search list to the entries returned.
 */
#include "tovan/recipe/local_recipes.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "tovan/os/temp_file.hpp"

namespace tovan::recipe {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

TEST(LocalRecipes, SipHashAndIdentifiers) {
  // The reference vector of SipHash-2-4: key 00..0f, message 00..0e.
  std::string message;
  // The zero byte at the start is part of the message, so the text is built byte by byte and not
  // from a literal.
  for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
  // The two key halves are the bytes 00..07 and 08..0f read as little-endian numbers, which is why
  // 07 and 0f stand in front.
  EXPECT_EQ(siphash(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, message, 2, 4), 0xa129ca6149be45e5ULL);

  // The id clients keep: SipHash-1-3 with a zero key over the path and a 0xFF byte.
  EXPECT_EQ(recipe_id("abc"), "ef09e0f4895a251d");
  const std::string id = recipe_id("/r/a.yaml");
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(recipe_id("/r/a.yaml"), id);
  // The path is hashed as it is written: a doubled slash or another letter case gives another
  // identifier, even where the file is the same.
  EXPECT_NE(recipe_id("/r//a.yaml"), id);
  EXPECT_NE(recipe_id("/R/a.yaml"), id);
}

TEST(LocalRecipes, SearchFoldersAndListing) {
  auto tmp = os::TempFolder::create().value();
  const fs::path root = fs::canonical(tmp.path());
  fs::create_directories(root / "lib");
  fs::create_directories(root / "home");
  fs::create_directories(root / "tovan" / "config" / "recipes");
  const std::string recipe = "title: T\ndescription: D\nprompt: '{{ later }}'\n";
  // Only a.yaml and b.json should be listed: c.yml and d.YAML have other extensions, and the name
  // .yaml has none by the rules of std::filesystem.
  for (const char* name : {"a.yaml", "b.json", "c.yml", "d.YAML", ".yaml"}) write(root / "lib" / name, recipe);
  // A file that cannot be parsed drops out of the listing without failing it.
  write(root / "lib" / "broken.yaml", "title: [\n");
  write(root / "tovan" / "config" / "recipes" / "g.yaml", recipe);

  // The path variable holds four pieces: lib, an empty one, lib again and missing.
  const os::MapEnvironment env{{"HOME", (root / "home").string()},
                               {"TOVAN_PATH_ROOT", (root / "tovan").string()},
                               {"TOVAN_RECIPE_PATH", (root / "lib").string() + ";;" + (root / "lib").string() + ";missing"}};
  const auto dirs = get_recipe_search_dirs(env);
  EXPECT_TRUE(std::is_sorted(dirs.begin(), dirs.end()));
  // The repeated folder is kept once, so its recipes are not listed twice.
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), root / "lib"), 1);
  EXPECT_EQ(dirs.front(), fs::path());  // the empty piece stays and sorts first
  // A folder that does not exist stays in the search list.
  EXPECT_NE(std::find(dirs.begin(), dirs.end(), fs::path("missing")), dirs.end());
  // ":" is no separator: the whole text is one folder.
  const os::MapEnvironment colon{{"TOVAN_RECIPE_PATH", "a:b"}};
  EXPECT_EQ(recipe_path_entries(colon), std::vector<std::string>{"a:b"});
  const os::MapEnvironment trailing{{"TOVAN_RECIPE_PATH", "a;;b;"}};
  // At this stage pieces keep their order and the empty ones stay, even the one after the last
  // ";".
  EXPECT_EQ(recipe_path_entries(trailing), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_NE(std::find(dirs.begin(), dirs.end(), root / "tovan" / "config" / "recipes"), dirs.end());
  EXPECT_NE(std::find(dirs.begin(), dirs.end(), root / "home" / ".agents" / "recipes"), dirs.end());

  std::vector<std::string> names;
  for (const auto& entry : list_local_recipes(env)) {
    // Other search folders may hold recipes of their own, so only the two folders filled above are
    // counted.
    if (entry.path.parent_path() == root / "lib" || entry.path.parent_path() == root / "tovan" / "config" / "recipes") {
      names.push_back(entry.path.filename().string());
      // Listing leaves template variables unfilled, and a recipe without a definition for them is
      // still listed.
      EXPECT_EQ(entry.recipe.prompt, "{{ later }}");
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.yaml", "b.json", "g.yaml"}));
}

TEST(LocalRecipes, OpenRecipeFile) {
  auto tmp = os::TempFolder::create().value();
  write(tmp.path() / "r.yaml", "x");
  EXPECT_TRUE(open_recipe_file(tmp.path() / "r.yaml"));
  // A folder exists but is no regular file, so it gets invalid_argument, whereas a missing path
  // keeps the system's own error code.
  auto dir = open_recipe_file(tmp.path());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().code, std::errc::invalid_argument);
  EXPECT_EQ(dir.error().message, "Recipe path must reference a regular file");
  EXPECT_EQ(open_recipe_file(tmp.path() / "none").error().code, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace tovan::recipe
