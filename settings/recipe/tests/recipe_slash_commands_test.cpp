/*
 * Checks the way from the words typed after a slash command to a rendered recipe: splitting them
 * into parameter values, reading the list of commands from configuration, and loading a recipe
 * text with its values filled in. Tests that touch the disk work in a temporary folder of their
 * own and hand in a map as the environment, so the machine's settings do not matter. Load errors
 * are also passed on to the formatters that name the command.
 */
#include "tovan/recipe/recipe_slash_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tovan/os/temp_file.hpp"
#include "tovan/recipe/recipe_run.hpp"

namespace tovan::recipe {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the text is flushed and the file closed before the function
// returns; a second call for the same path replaces the old content.
void put_text(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

TEST(SlashCommandArgs, WordsBecomeParameterValues) {
  using P = ParameterValues;
  const std::vector<std::string> one{"topic"};
  const std::vector<std::string> two{"a", "b"};
  const std::vector<std::string> opt{"lang", "tone"};
  // A sole positional parameter takes all loose words, joined by single spaces: `--tone dry x "y
  // z"` gives tone=dry and topic=`x y z`. With two names the words are dealt out in order, and too
  // few words is no error here. A lone `-` counts as a word, not as an option.
  const struct {
    std::string_view text;
    const std::vector<std::string>* positional;
    const std::vector<std::string>* named;
    P want;
  } ok[] = {
      {"x  y", &one, &opt, {{"topic", "x y"}}},
      {"--tone dry x \"y z\"", &one, &opt, {{"topic", "x y z"}, {"tone", "dry"}}},
      {"1 --lang de 2 --tone x", &two, &opt, {{"a", "1"}, {"b", "2"}, {"lang", "de"}, {"tone", "x"}}},
      {"1", &two, &opt, {{"a", "1"}}},
      {"- x", &two, &opt, {{"a", "-"}, {"b", "x"}}},
  };
  for (const auto& c : ok) {
    auto got = parse_slash_command_args(c.text, *c.positional, *c.named);
    // Stops the test on an error, because the next line reads the value.
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  const std::vector<std::string> none;
  // A named option is refused when it is positional, undeclared or followed by nothing usable.
  // With two positional names the third word is refused instead of being joined to the second.
  const struct {
    std::string_view text;
    const std::vector<std::string>* positional;
    const std::vector<std::string>* named;
    std::string_view error;
  } bad[] = {
      {"--topic x", &one, &opt, "Parameter 'topic' is required; pass it positionally, not as --topic"},
      {"--size 3", &one, &opt, "Unknown parameter: --size"},
      {"--lang x", &one, &none, "Unknown parameter: --lang"},
      {"--lang", &one, &opt, "Missing value for --lang"},
      {"--lang --tone x", &one, &opt, "Missing value for --lang"},
      {"--lang '--x'", &one, &opt, "Missing value for --lang"},  // quotes do not hide the dashes
      {"1 2 3", &two, &opt, "Unexpected positional argument: 3"},
      {"x", &none, &opt, "Unexpected positional argument: x"},
      {"\"open", &one, &opt, "Unmatched quote in command"},
  };
  for (const auto& c : bad) {
    auto got = parse_slash_command_args(c.text, *c.positional, *c.named);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

TEST(SlashCommandList, ReadFromConfigurationWithFallback) {
  auto dir = os::TempFolder::create().value();
  os::MapEnvironment env;
  // `env` is changed through this same object further down, and the last check expects `config` to
  // notice.
  auto config = config::Config::for_folder(dir.path(), env);
  EXPECT_TRUE(list_recipe_slash_commands(*config).empty());
  // The unknown `extra` key is ignored, and both the order of entries and the capital in `Test`
  // are kept. The same `config` object is asked after each rewrite, so the list has to follow the
  // file.
  put_text(dir.path() / "config.yaml",
        "slash_commands:\n  - {command: deploy, recipe_path: /r/d.yaml, extra: 1}\n  - {command: Test, recipe_path: t.yaml}\n");
  EXPECT_EQ(list_recipe_slash_commands(*config),
            (std::vector<config::SlashCommandMapping>{{"deploy", "/r/d.yaml"}, {"Test", "t.yaml"}}));
  put_text(dir.path() / "config.yaml", "slash_commands: ~\n");
  EXPECT_TRUE(list_recipe_slash_commands(*config).empty());
  // An entry without `recipe_path` gives an empty list, not an error.
  put_text(dir.path() / "config.yaml", "slash_commands:\n  - {command: x}\n");
  EXPECT_TRUE(list_recipe_slash_commands(*config).empty());
  // The environment value is a JSON array and wins over the file, which still holds the incomplete
  // entry.
  env.set("SLASH_COMMANDS", R"([{"command": "env", "recipe_path": "e.yaml"}])");
  EXPECT_EQ(list_recipe_slash_commands(*config), (std::vector<config::SlashCommandMapping>{{"env", "e.yaml"}}));
}

TEST(RecipeRun, ValuesAreCompletedRenderedAndChecked) {
  auto dir = os::TempFolder::create().value();
  // The expected texts below contain this path, so it is resolved first in case the temporary
  // folder is reached through a link.
  const fs::path root = fs::canonical(dir.path());
  put_text(root / "notes.txt", "from the file");
  const std::string text =
      "title: t\ndescription: d\n"
      "prompt: \"{{ topic }}|{{ tone }}|{{ notes }}|{{ recipe_dir }}\"\n"
      "parameters:\n"
      "  - {key: topic, input_type: string, requirement: required, description: x}\n"
      "  - {key: tone, input_type: string, requirement: optional, default: calm, description: x}\n"
      "  - {key: notes, input_type: file, requirement: required, description: x}\n";
  // With HOME set to the folder, `~/notes.txt` leads to the file written above.
  os::MapEnvironment env{{"HOME", root.string()}};
  // Of two values for `topic` the later one counts, a passed `recipe_dir` gives way to the real
  // folder, and the undeclared `extra` does no harm.
  auto r = load_recipe_file(text, root,
                            {{"topic", "old"}, {"topic", "new"}, {"recipe_dir", "/elsewhere"},
                             {"notes", "~/notes.txt"}, {"extra", "kept"}},
                            env);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->prompt, "new|calm|from the file|" + root.string());

  // `tone` has a default and is given anyway, so just the two required names are listed, in the
  // order the recipe declares them.
  auto missing = load_recipe_file(text, root, {{"tone", "x"}}, env);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Missing required parameters: [\"topic\", \"notes\"]");
  // Missing values get a wording of their own for slash commands; the unreadable file below keeps
  // its full error text behind the prefix.
  EXPECT_EQ(format_slash_command_build_error("w", missing.error()),
            "Recipe /w is not valid: requires parameter(s): topic, notes.");

  // The file is read before the list of missing values is reported.
  auto unreadable = load_recipe_file(text, root, {{"notes", "~/absent.txt"}}, env);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().text(), "Invalid recipe: Failed to read parameter file " + (root / "absent.txt").string() +
                                           ": No such file or directory");
  EXPECT_EQ(format_slash_command_build_error("w", unreadable.error()),
            "Recipe /w is not valid: " + unreadable.error().text());
  EXPECT_EQ(format_slash_command_error("w", "boom"), "Recipe /w: boom");

  // A variable the recipe does not declare is refused before anything is rendered.
  EXPECT_FALSE(parse_and_validate_recipe("title: t\ndescription: d\nprompt: \"{{ topic }}\"\n", root));
  // `recipe_dir` is built in and needs no declaration.
  EXPECT_TRUE(parse_and_validate_recipe("title: t\ndescription: d\nprompt: \"{{ recipe_dir }}\"\n", root));
}

}  // namespace
}  // namespace tovan::recipe
