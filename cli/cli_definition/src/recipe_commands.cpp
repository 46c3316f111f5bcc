// The `recipe`, `skills` and `plugin` commands and their sub-commands.
#include "tovan/cli_definition/command_line.hpp"

#include "tovan/base/try.hpp"

namespace tovan::cli_definition {

using grammar::Arg;
using grammar::CommandDef;
using grammar::Matches;

namespace {

// Shared by `validate`, `deeplink` and `open`; only the help text differs. The id "recipe_name" is
// the key from_matches asks for.
Arg recipe_name(std::string help) {
  return Arg::positional_arg("recipe_name", "RECIPE_NAME").needed().help_text(std::move(help));
}

// The id is "params" but the option is typed `--param`; groups and from_matches use the id. Each
// use adds a value, so `-p a=1 -p b=2` gives two. The KEY=VALUE form is not checked here, and the
// strings are passed on unsplit.
Arg params() {
  return Arg::option("params", "param")
      .short_letter('p')
      .value("KEY=VALUE")
      .append()
      .help_text("Recipe parameter in key=value format (can be specified multiple times)");
}

}  // namespace

namespace definitions {

// Builds the table that RecipeCommand::from_matches reads back. A sub-command name or argument id
// changed here has to change there too.
CommandDef recipe() {
  CommandDef cmd("recipe");
  cmd.group("Recipe");
  CommandDef validate("validate");
  // Group members are listed by argument id, not by the name typed on the command line.
  validate.group("Validate", {"recipe_name"});
  validate.arg(recipe_name("recipe name to get recipe file or full path to the recipe file to validate"));
  validate.describe("Validate a recipe");
  cmd.subcommand(std::move(validate));

  CommandDef deeplink("deeplink");
  deeplink.group("Deeplink", {"recipe_name", "params"});
  deeplink.arg(recipe_name("recipe name to get recipe file or full path to the recipe file to generate deeplink"));
  deeplink.arg(params());
  deeplink.describe("Generate a deeplink for a recipe");
  cmd.subcommand(std::move(deeplink));

  CommandDef open("open");
  open.group("Open", {"recipe_name", "params"});
  open.arg(recipe_name("recipe name or full path to the recipe file"));
  open.arg(params());
  open.describe("Open a recipe in Tovan Desktop");
  cmd.subcommand(std::move(open));

  CommandDef list("list");
  list.group("List", {"format", "verbose"});
  // The default guarantees that "format" has a value, which from_matches relies on. No list of
  // possible values is set, so other words than text and json also get through the parser.
  list.arg(Arg::option("format", "format").default_to("text").help_text("Output format (text, json)"));
  list.arg(Arg::flag("verbose", "verbose")
               .short_letter('v')
               .help_text("Show verbose information including recipe descriptions"));
  list.describe("List available recipes");
  cmd.subcommand(std::move(list));

  // A bare `recipe` stops in the parser, so from_matches normally finds a sub-command.
  cmd.require_subcommand();
  cmd.describe("Recipe utilities for validation and deeplinking");
  return cmd;
}

CommandDef skills() {
  CommandDef cmd("skills");
  cmd.group("Skills");
  CommandDef list("list");
  list.describe("List all skills available to the tovan agent");
  cmd.subcommand(std::move(list));
  cmd.require_subcommand();
  cmd.describe("Skill utilities");
  return cmd;
}

// `install` and `update` insist on their positional, while `trust` can be typed alone.
// PluginCommand::from_matches mirrors this with take_required and take_one.
CommandDef plugin() {
  CommandDef cmd("plugin");
  cmd.group("Plugin");
  CommandDef install("install");
  install.group("Install", {"auto_update", "url"});
  // The id has an underscore and the typed name a hyphen: `--auto-update` is stored under
  // "auto_update".
  install.arg(Arg::flag("auto_update", "auto-update")
                  .help_text("Automatically update this plugin before plugin skills are loaded"));
  install.arg(Arg::positional_arg("url", "URL").needed().help_text("URL to a git repository containing a supported plugin"));
  install.describe("Install a plugin from a git repository URL");
  cmd.subcommand(std::move(install));

  CommandDef update("update");
  update.group("Update", {"name"});
  update.arg(Arg::positional_arg("name", "NAME").needed().help_text("Name of the installed plugin to update"));
  update.describe("Update an installed git-backed plugin");
  cmd.subcommand(std::move(update));

  CommandDef trust("trust");
  trust.group("Trust", {"folder"});
  // Not marked as needed, so a missing folder is passed on as an empty optional, and choosing the
  // current folder is left to the code that runs the command.
  trust.arg(Arg::positional_arg("folder", "FOLDER")
                .help_text("Folder whose plugins may start their hooks and MCP servers (default: the current folder)"));
  trust.describe("Trust a folder with the commands its plugins start, as they are now");
  cmd.subcommand(std::move(trust));

  cmd.require_subcommand();
  cmd.describe("Manage plugins");
  return cmd;
}

}  // namespace definitions

// Moves the values out of `m`, so it can be used once per parse result. Both the missing and the
// unknown sub-command come back as errors, which covers matches that do not fit the table.
Extracted<RecipeCommand> RecipeCommand::from_matches(Matches& m) {
  auto sub = m.take_subcommand();
  if (!sub) {
    return std::unexpected(CommandLineError::missing_subcommand());
  }
  // Both names refer into `sub`, which therefore has to live until the values are taken.
  auto& [name, sm] = *sub;
  if (name == "validate") {
    TOVAN_TRY(auto recipe, take_required<std::string>(sm, "recipe_name"));
    return RecipeCommand{Validate{std::move(recipe)}};
  }
  // The two sub-commands declare the same arguments, so they are read once and only the resulting
  // type differs.
  if (name == "deeplink" || name == "open") {
    TOVAN_TRY(auto recipe, take_required<std::string>(sm, "recipe_name"));
    auto values = take_list<std::string>(sm, "params");
    if (name == "deeplink") {
      return RecipeCommand{Deeplink{std::move(recipe), std::move(values)}};
    }
    return RecipeCommand{Open{std::move(recipe), std::move(values)}};
  }
  if (name == "list") {
    TOVAN_TRY(auto format, take_required<std::string>(sm, "format"));
    // Requiring a flag does not force the user to type it: the parser stores false for an absent
    // one.
    TOVAN_TRY(auto verbose, take_required<bool>(sm, "verbose"));
    return RecipeCommand{List{std::move(format), verbose}};
  }
  // Also reached when a sub-command is added to the table without a branch here.
  return std::unexpected(CommandLineError::invalid_subcommand(name));
}

// `list` has no arguments, so its matches are ignored and only the name is checked.
Extracted<SkillsCommand> SkillsCommand::from_matches(Matches& m) {
  auto sub = m.take_subcommand();
  if (!sub) {
    return std::unexpected(CommandLineError::missing_subcommand());
  }
  if (sub->first == "list") {
    return SkillsCommand{List{}};
  }
  return std::unexpected(CommandLineError::invalid_subcommand(sub->first));
}

Extracted<PluginCommand> PluginCommand::from_matches(Matches& m) {
  auto sub = m.take_subcommand();
  if (!sub) {
    return std::unexpected(CommandLineError::missing_subcommand());
  }
  auto& [name, sm] = *sub;
  if (name == "install") {
    TOVAN_TRY(auto auto_update, take_required<bool>(sm, "auto_update"));
    TOVAN_TRY(auto url, take_required<std::string>(sm, "url"));
    return PluginCommand{Install{auto_update, std::move(url)}};
  }
  if (name == "update") {
    // The local is called `plugin` because `name` already holds the sub-command's name; the "name"
    // in quotes is the argument id.
    TOVAN_TRY(auto plugin, take_required<std::string>(sm, "name"));
    return PluginCommand{Update{std::move(plugin)}};
  }
  if (name == "trust") return PluginCommand{Trust{sm.take_one<std::string>("folder")}};
  return std::unexpected(CommandLineError::invalid_subcommand(name));
}

}  // namespace tovan::cli_definition
