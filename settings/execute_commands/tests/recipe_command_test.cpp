#include <gtest/gtest.h>

#include <fstream>

#include "tovan/config/settings.hpp"
#include "tovan/execute_commands/execute_commands.hpp"
#include "tovan/os/temp_file.hpp"

namespace tovan::execute_commands {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct Fixture {
  os::TempFolder tmp = os::TempFolder::create().value();
  fs::path root = fs::canonical(tmp.path());
  os::MapEnvironment env;
  std::unique_ptr<config::Config> config = config::Config::for_folder(root / "config", env);

  void recipe(std::string_view name, std::string_view text) { write(root / name, text); }
  void commands(const std::vector<config::SlashCommandMapping>& list) {
    ASSERT_TRUE(config::save_slash_commands(*config, list));
  }
};

constexpr std::string_view kTopic =
    "title: t\ndescription: d\ninstructions: \"Write about {{ topic }}\"\nprompt: go\n"
    "parameters:\n  - {key: topic, input_type: string, requirement: required, description: x}\n";

std::string prompt_of(const RecipeResolution& r) {
  if (const auto* c = std::get_if<RecipeCommand>(&r)) return c->prompt;
  if (const auto* e = std::get_if<CommandError>(&r)) return "error: " + e->text;
  return "not a recipe command";
}

TEST(RecipeCommand, NamesArgumentsAndTexts) {
  Fixture f;
  f.recipe("topic.yaml", kTopic);
  f.recipe("only.yaml", "title: t\ndescription: d\ninstructions: alone\n");
  f.recipe("two.yaml",
           "title: t\ndescription: d\nprompt: \"{{ a }}+{{ b }}+{{ c }}\"\nparameters:\n"
           "  - {key: a, input_type: string, requirement: required, description: x}\n"
           "  - {key: b, input_type: string, requirement: user_prompt, description: x}\n"
           "  - {key: c, input_type: string, requirement: optional, default: z, description: x}\n");
  f.recipe("broken.yaml", "title: t\ndescription: d\n");
  f.commands({{"deploy", (f.root / "topic.yaml").string()},
              {"Caps", (f.root / "only.yaml").string()},
              {"only", (f.root / "only.yaml").string()},
              {"two", (f.root / "two.yaml").string()},
              {"gone", (f.root / "deleted.yaml").string()},
              {"broken", (f.root / "broken.yaml").string()},
              {"dir", f.root.string()}});

  const struct {
    std::string_view name;
    std::string_view args;
    std::string want;
  } cases[] = {
      {"/Deploy", "  cats and dogs ", "Write about   cats and dogs \n\ngo"},
      {"deploy", "x", "Write about x\n\ngo"},
      {"//deploy", "x", "Write about x\n\ngo"},
      {"deploy", "", "error: Recipe /deploy is not valid: requires parameter(s): topic."},
      {"caps", "", "not a recipe command"},
      {"Caps", "", "not a recipe command"},
      {"only", "", "alone"},
      {"two", "1 \"2 3\"", "1+2 3+z"},
      {"two", "1 2 --c q", "1+2+q"},
      {"Two", "1 2 3", "error: Recipe /Two: Unexpected positional argument: 3"},
      {"two", "1", "error: Recipe /two is not valid: requires parameter(s): b."},
      {"gone", "x", "not a recipe command"},
      {"unknown", "x", "not a recipe command"},
      {"dir", "", "error: Recipe /dir is not valid: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prompt_of(resolve_recipe_command(c.name, c.args, *f.config)), c.want) << c.name << " " << c.args;
  }
  const std::string broken = prompt_of(resolve_recipe_command("broken", "", *f.config));
  EXPECT_TRUE(broken.starts_with("error: Recipe /broken is not valid: ")) << broken;

  auto ok = resolve_recipe_command("deploy", "x", *f.config);
  ASSERT_TRUE(std::holds_alternative<RecipeCommand>(ok));
  EXPECT_EQ(std::get<RecipeCommand>(ok).recipe.instructions, "Write about x");
}

}  // namespace
}  // namespace tovan::execute_commands
