/*
 * Writes small YAML recipes to a temporary folder and loads them through each entry point, to show
 * how these differ. Loading from a file keeps template text and sub-recipe paths as written,
 * loading from a path resolves the sub-recipes that exist, and building from a template also
 * renders variables and includes. Failures are checked by message, since that is how the cases are
 * told apart.
 */
#include "tovan/recipe/recipe_loading.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "tovan/os/temp_file.hpp"
#include "tovan/recipe/recipe_entry_points.hpp"

namespace tovan::recipe {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed when the statement ends and the file is
// complete before the next load. The parent folder must already exist.
void write_file(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Only a lone "~" or a leading "~/" stands for HOME. "~x" and a tilde further along the path stay
// as they are.
TEST(RecipeLoading, ExpandTilde) {
  const os::MapEnvironment env{{"HOME", "/home/u"}};
  EXPECT_EQ(expand_tilde("~", env), fs::path("/home/u"));
  EXPECT_EQ(expand_tilde("~/notes.txt", env), fs::path("/home/u/notes.txt"));
  EXPECT_EQ(expand_tilde("~x", env), fs::path("~x"));
  EXPECT_EQ(expand_tilde("a/~/b", env), fs::path("a/~/b"));
}

TEST(RecipeLoading, FileIsCheckedRenderedAndItsSubRecipesResolved) {
  auto dir = os::TempFolder::create().value();
  // The temporary folder may itself be reached through a link. Expected paths are compared as
  // text, so they must start from the resolved folder.
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "sub");
  write_file(root / "sub" / "child.yaml", "title: c\ndescription: d\nprompt: p\n");
  // The prompt is quoted because YAML would otherwise read a value starting with "{{" as a
  // mapping. Of the two sub-recipes, only the child exists on disk.
  write_file(root / "r.yaml",
        "title: T\ndescription: D\nprompt: '{{ topic }}'\nsub_recipes:\n"
        "  - {name: child, path: sub/child.yaml}\n  - {name: gone, path: gone.yaml}\n"
        "parameters:\n  - {key: topic, input_type: string, requirement: required, description: d}\n");

  // Loading from a file decodes without rendering; the path form resolves what exists.
  auto plain = load_recipe_from_file((root / "r.yaml").string());
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->prompt, "{{ topic }}");
  EXPECT_EQ(plain->sub_recipes->at(0).path, "sub/child.yaml");
  // The YAML lists no extensions, so loading itself has added this one.
  EXPECT_EQ(plain->extensions->at(0).name(), "summon");
  auto resolved = load_recipe_from_path((root / "r.yaml").string());
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(resolved->sub_recipes->at(0).path, (root / "sub" / "child.yaml").string());
  // A missing sub-recipe keeps its written path and is no error here, whereas
  // build_recipe_from_template fails on one.
  EXPECT_EQ(resolved->sub_recipes->at(1).path, "gone.yaml");

  fs::create_symlink(root / "r.yaml", root / "link.yaml");
  fs::create_directories(root / "folder.yaml");
  // One byte over the limit, so the size alone is enough to be refused.
  write_file(root / "big.yaml", std::string(kMaxRecipeFileBytes + 1, ' '));
  for (const char* name : {"link.yaml", "folder.yaml", "big.yaml", "missing.yaml"}) {
    auto r = load_recipe_from_file((root / name).string());
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().message().starts_with("Failed to read recipe file " + (root / name).string() + ": "))
        << r.error().message();
  }
  // The folder is resolved before the file is read, so a missing folder gives a different message
  // from a missing file.
  EXPECT_TRUE(load_recipe_from_file((root / "nowhere" / "r.yaml").string())
                  .error()
                  .message()
                  .starts_with("Failed to resolve recipe directory "));
}

TEST(RecipeLoading, BuildFromTemplate) {
  auto dir = os::TempFolder::create().value();
  const fs::path root = fs::canonical(dir.path());
  // The content is not a valid recipe, yet the build succeeds: the sub-recipe file has to exist
  // but is not decoded at this point.
  write_file(root / "child.yaml", "x");
  write_file(root / "part.yaml", "instructions: from {{ recipe_dir }}\n");
  const std::string text =
      "title: T\ndescription: D\nprompt: 'about {{ topic }} {{ not a variable }}'\n"
      "{% include 'part.yaml' %}\n"
      "sub_recipes:\n  - {name: c, path: child.yaml}\n"
      "parameters:\n  - {key: topic, input_type: string, requirement: optional, default: cats, description: d}\n";
  auto built = build_recipe_from_template(text, root.string());
  ASSERT_TRUE(built) << built.error().message();
  // With no value given, `topic` takes its default "cats". Braces that do not hold a variable name
  // pass through unchanged.
  EXPECT_EQ(built->recipe.prompt, "about cats {{ not a variable }}");
  EXPECT_EQ(built->recipe.instructions, "from " + root.string());
  EXPECT_EQ(built->recipe.sub_recipes->at(0).path, (root / "child.yaml").string());
  // `recipe_dir` is used only in the included file and is not declared as a parameter, yet it is
  // counted and filled in with the folder.
  EXPECT_EQ(built->variables, (std::set<std::string>{"topic", "recipe_dir"}));

  auto in_dir = load_recipe_in_dir(text, root);
  ASSERT_TRUE(in_dir) << in_dir.error().message();
  EXPECT_EQ(in_dir->prompt, built->recipe.prompt);

  const std::string header = "title: T\ndescription: D\nprompt: '{{ a }}{{ b }}'\nparameters:\n";
  // Missing values are reported together, and a user_prompt parameter without one counts as
  // missing too. In the second case `a` also lacks a value, but the undeclared `b` is reported, so
  // definitions are checked first. In the last case the default renders the prompt to nothing,
  // which counts as having no prompt.
  const std::pair<std::string, std::string> failures[] = {
      {header + "  - {key: a, input_type: string, requirement: required, description: d}\n"
                "  - {key: b, input_type: string, requirement: user_prompt, description: d}\n",
       R"(Missing required parameters: ["a", "b"])"},
      {header + "  - {key: a, input_type: string, requirement: required, description: d}\n",
       "missing parameter definitions for 1 template variables"},
      {"title: T\ndescription: D\nprompt: p\nsub_recipes:\n  - {name: c, path: nope.yaml}\n",
       "Sub-recipe file does not exist: " + (root / "nope.yaml").string()},
      // The rendered text is decoded and checked again.
      {"title: T\ndescription: D\nprompt: '{{ p }}'\nparameters:\n"
       "  - {key: p, input_type: string, requirement: optional, default: '', description: d}\n",
       "Recipe must specify at least one of `instructions` or `prompt`."},
  };
  for (const auto& [recipe, message] : failures) {
    auto r = build_recipe_from_template(recipe, root.string());
    ASSERT_FALSE(r) << recipe;
    EXPECT_EQ(r.error().message(), message);
  }

  // The same text loaded above, so the failure comes from the folder name, whose bytes FF FE are
  // not valid UTF-8.
  EXPECT_EQ(load_recipe_in_dir(text, fs::path("/tmp/\xff\xfe")).error().message(), "Error getting recipe directory");
}

}  // namespace
}  // namespace tovan::recipe
