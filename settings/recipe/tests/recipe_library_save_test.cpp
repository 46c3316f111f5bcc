/*
 * Saves recipes into a temporary folder and checks which file name is chosen, when an existing
 * file may be overwritten and which targets are refused. The save test runs in sequence: the files
 * made by its first two saves are the ones later overwritten, linked to and compared. A separate
 * test builds link text in three spellings and expects decode_recipe_link to read them alike.
 */
#include "tovan/recipe/recipe_library_save.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tovan/os/temp_file.hpp"
#include "tovan/recipe/recipe_link.hpp"
#include "tovan/recipe/recipe_encode.hpp"

namespace tovan::recipe {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored, with no line-ending conversion. A file that cannot be
// opened reads as an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RecipeLibrarySave, FileStemsKeepOnlyWordCharacters) {
  // Letters are lower-cased beyond ASCII too, runs of whitespace become one hyphen, and outer
  // whitespace goes. Other punctuation is dropped, not replaced, so "A/B" gives "ab" and a slash
  // cannot add a folder. Hyphens already in the title stay as they are, and a title with nothing
  // left falls back to "untitled-recipe".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Daily Report!", "daily-report"},  {"Café Menu: v2", "café-menu-v2"}, {"  Multi \t  Word  ", "multi-word"},
      {"Plan A/B", "plan-ab"},            {"..", "untitled-recipe"},         {"!!!", "untitled-recipe"},
      {"ÄRGER im Büro", "ärger-im-büro"}, {"a--b", "a--b"},
  };
  for (const auto& [title, stem] : cases) EXPECT_EQ(recipe_file_stem(title), stem) << title;
}

TEST(RecipeLibrarySave, NewFilesNeverReplaceAndTargetsAreOverwritten) {
  auto made = os::TempFolder::create();
  ASSERT_TRUE(made);
  const fs::path root = made->path();
  // Both roots lie inside the temporary folder, to keep saves without a target away from the real
  // home folder.
  const os::MapEnvironment env{{"HOME", (root / "home").string()}, {"TOVAN_PATH_ROOT", (root / "tovan").string()}};
  Recipe recipe;
  recipe.title = "Daily Report!";
  recipe.description = "d";
  recipe.instructions = "first";
  auto first = save_recipe_to_file(recipe, std::nullopt, env);
  ASSERT_TRUE(first) << first.error().message();
  // The same title with no target must not replace the first file, so the name gains "-1". Only an
  // explicit target, as in the next save, overwrites.
  auto second = save_recipe_to_file(recipe, std::nullopt, env);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->filename(), "daily-report.yaml");
  EXPECT_EQ(second->filename(), "daily-report-1.yaml");
  EXPECT_EQ(first->parent_path().filename(), "recipes");

  recipe.instructions = "second";
  auto over = save_recipe_to_file(recipe, *first, env);
  ASSERT_TRUE(over);
  EXPECT_EQ(*over, *first);
  EXPECT_NE(read(*first).find("second"), std::string::npos);

  // A link or a second hard link is not written through.
  const fs::path linked = first->parent_path() / "linked.yaml";
  // This raises the link count of the second file to two. Writing to either name would change
  // both, so the save is refused. The first file keeps a single link for the checks that follow.
  fs::create_hard_link(*second, linked);
  auto refused = save_recipe_to_file(recipe, linked, env);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "source path must have exactly one hard link");
  const fs::path sym = first->parent_path() / "sym.yaml";
  fs::create_symlink(*first, sym);
  refused = save_recipe_to_file(recipe, sym, env);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "source path is not a regular file");

  // The folders above a target are walked as they are: no link, no relative start.
  const fs::path via_link = root / "via-link";
  fs::create_directory_symlink(first->parent_path(), via_link);
  // std::filesystem reports ".." as a file name, so the save has to turn that ending down itself.
  // The last target reaches an existing recipe, but through a linked folder, and that alone is
  // enough to refuse it.
  const std::pair<fs::path, std::string> targets[] = {
      {"/", "Recipe path has no parent: /"},
      {first->parent_path() / "..", "Recipe path has no file name: " + (first->parent_path() / "..").string()},
      {"daily-report.yaml", "skill path must be an absolute normalized path"},
      {via_link / "daily-report.yaml", "skill path ancestor is not a regular directory"},
  };
  const std::string kept = read(*first);
  for (const auto& [target, message] : targets) {
    auto answer = save_recipe_to_file(recipe, target, env);
    ASSERT_FALSE(answer) << target;
    EXPECT_EQ(answer.error().message(), message) << target;
  }
  EXPECT_EQ(read(*first), kept);
}

TEST(RecipeLink, AcceptsOurFormAndTheStandardAndPercentEncodedForms) {
  Recipe recipe;
  recipe.title = "t";
  recipe.description = "d?>";  // bytes whose standard Base64 holds "+" or "/"
  // Both special characters do occur: `"d?` ends in the six-bit value 63, which is "/", and `"i~`
  // ends in 62, which is "+".
  recipe.instructions = "i~~~";
  const std::string ours = encode_recipe_link(recipe);
  EXPECT_EQ(ours.find_first_of("=+/"), std::string::npos);
  const std::string json = serialize(recipe);
  std::string standard;
  {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    // Comparing i + 2 with the size avoids subtracting from an unsigned size. Each three bytes
    // form 24 bits, cut into four six-bit indexes from the top. The unsigned char casts stop a
    // negative char from spreading its sign into the higher bits.
    for (; i + 2 < json.size(); i += 3) {
      const unsigned v = (static_cast<unsigned char>(json[i]) << 16) | (static_cast<unsigned char>(json[i + 1]) << 8) |
                         static_cast<unsigned char>(json[i + 2]);
      for (int s = 18; s >= 0; s -= 6) standard += alphabet[(v >> s) & 63];
    }
    // The JSON here is 73 bytes long, so one byte is left over: "}" is 7D, which gives the indexes
    // 31 and 16, then "fQ==".
    if (json.size() - i == 1) {
      const unsigned v = static_cast<unsigned char>(json[i]) << 16;
      standard += alphabet[(v >> 18) & 63];
      standard += alphabet[(v >> 12) & 63];
      standard += "==";
    } else if (json.size() - i == 2) {
      const unsigned v = (static_cast<unsigned char>(json[i]) << 16) | (static_cast<unsigned char>(json[i + 1]) << 8);
      for (int s = 18; s >= 6; s -= 6) standard += alphabet[(v >> s) & 63];
      standard += "=";
    }
  }
  std::string percent;
  for (char c : standard) {
    // One escape uses a lower-case hex digit and the others upper-case, so the decoder must accept
    // both.
    if (c == '+') percent += "%2b";
    else if (c == '/') percent += "%2F";
    else if (c == '=') percent += "%3D";
    else percent += c;
  }
  for (const std::string& text : {ours, standard, percent}) {
    auto back = decode_recipe_link(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->description, "d?>");
  }
  // Whichever way the text is bad, from empty input to escapes that yield bytes outside UTF-8, the
  // caller gets the same message.
  for (std::string_view bad : {"", "!!", "e30", "%ff%fe", "eyJ0aXRsZSI6InQifQ=="}) {
    auto refused = decode_recipe_link(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "Failed to decode recipe deeplink");
  }
}

}  // namespace
}  // namespace tovan::recipe
