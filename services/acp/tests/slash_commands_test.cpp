// A recipe bound to a slash command, as the listing names it.
#include <tovan/acp/slash_commands.hpp>

#include <fstream>

#include <gtest/gtest.h>

#include <tovan/config/settings.hpp>
#include <tovan/os/temp_file.hpp>

namespace tovan::acp::server {
namespace {

TEST(SlashCommands, ARecipeCommandIsNamedWithoutSlashesInFullLowerCase) {
  auto folder = os::TempFolder::create().value();
  const auto recipe = folder.path() / "report.yaml";
  std::ofstream(recipe) << "version: 1.0.0\ntitle: Report\ndescription: Writes the report\ninstructions: Write it.\n";

  struct Case {
    const char* command;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"//Review", "review"},
      // Letters outside ASCII are lowered as well, so the binding and the listing agree.
      {"/R\xc3\x89SUM\xc3\x89", "r\xc3\xa9sum\xc3\xa9"},
      {"///", std::nullopt},
  };
  for (const auto& c : cases) {
    auto entry = recipe_command_entry(config::SlashCommandMapping{c.command, recipe.string()});
    ASSERT_EQ(entry.has_value(), c.name.has_value()) << c.command;
    if (!entry) continue;
    EXPECT_EQ(entry->name, *c.name);
    EXPECT_EQ(entry->description, "Writes the report");
    EXPECT_EQ(entry->source_path, recipe.string());
    EXPECT_EQ(entry->command_type, SlashCommandType::Recipe);
  }
}

}  // namespace
}  // namespace tovan::acp::server
