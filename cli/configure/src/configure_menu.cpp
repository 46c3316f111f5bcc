#include "tovan/configure/configure_menu.hpp"

#include <ostream>

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/paths.hpp>
#include <tovan/configure/add_extension_dialog.hpp>
#include <tovan/configure/configure_entry.hpp>
#include <tovan/configure/custom_providers_dialog.hpp>
#include <tovan/configure/dialog_prompts.hpp>
#include <tovan/configure/extension_dialogs.hpp>
#include <tovan/configure/provider_dialog.hpp>
#include <tovan/configure/settings_dialogs.hpp>
#include <tovan/configure/shared_routines.hpp>
#include <tovan/configure/tool_permission_dialog.hpp>
#include <tovan/output/console.hpp>
#include <tovan/output/style.hpp>
#include <tovan/output/terminal_text.hpp>

#include "tovan/async/task.hpp"
#include "tovan/base/try.hpp"

namespace tovan::configure {
namespace {

using output::out_style;
using output::Style;

}  // namespace

async::Task<Result<void>> configure_menu(const config::Config& config, DialogPrompts& prompts) {
  std::string folder;
  if (auto dir = config::paths::Paths::dir(config::paths::DirType::Config, config.environment())) {
    folder = output::clean_terminal_line(dir->native());
  }
  *output::console().out << '\n'
                         << out_style("This will update your existing config files", Style::Dim) << '\n'
                         << out_style("  if you prefer, you can edit them directly at", Style::Dim) << ' ' << folder
                         << "\n\n";
  output::flush_out();
  if (auto shown = prompts.intro(output::err_style(" tovan-configure ", Style::Black | Style::OnCyan)); !shown) {
    co_return shown;
  }
  TOVAN_CO_TRY(auto chosen, prompts.select(
      {.title = "What would you like to configure?",
       .items = {{"providers", "Configure Providers", "Change provider or update credentials"},
                 {"custom_providers", "Custom Providers", "Add custom provider with compatible API"},
                 {"add", "Add Extension", "Connect to a new extension"},
                 {"toggle", "Toggle Extensions", "Enable or disable connected extensions"},
                 {"remove", "Remove Extension", "Remove an extension"},
                 {"settings", "tovan settings",
                  "Set the tovan mode, Tool Output, Tool Permissions, Experiment, tovan recipe github repo and more"}}}));
  if (chosen == "providers") {
    auto saved = co_await configure_provider_dialog(config, prompts);
    if (!saved) co_return std::unexpected(failure_error(saved.error()));
    if (!*saved) co_return std::unexpected(Error(std::string(kNotSetUp)));
    co_return Result<void>{};
  }
  if (chosen == "custom_providers") co_return co_await custom_providers_menu(config, prompts);
  if (chosen == "add") co_return add_extension_dialog(config, prompts);
  if (chosen == "toggle") co_return toggle_extensions_dialog(config, prompts);
  if (chosen == "remove") co_return remove_extension_dialog(config, prompts);
  co_return co_await settings_menu(config, prompts);
}

async::Task<Result<void>> settings_menu(const config::Config& config, DialogPrompts& prompts) {
  TOVAN_CO_TRY(auto chosen, prompts.select(
      {.title = "What setting would you like to configure?",
       .items = {{"tovan_mode", "tovan mode", "Configure tovan mode"},
                 {"tool_permission", "Tool Permission", "Set permission for individual tool of enabled extensions"},
                 {"tool_output", "Tool Output", "Show more or less tool output"},
                 {"max_turns", "Max Turns", "Set maximum number of turns without user input"},
                 {"secrets", "Secret Storage", "See where API keys and other secrets are kept"},
                 {"experiment", "Toggle Experiment", "Enable or disable an experiment feature"},
                 {"recipe", "tovan recipe github repo", "tovan will pull recipes from this repo if not found locally."}}}));
  if (chosen == "tool_permission") co_return co_await tool_permission_dialog(config, prompts);
  Result<void> done;
  if (chosen == "tovan_mode") {
    done = mode_dialog(config, prompts);
  } else if (chosen == "tool_output") {
    done = tool_output_dialog(config, prompts);
  } else if (chosen == "max_turns") {
    done = max_turns_dialog(config, prompts);
  } else if (chosen == "secrets") {
    // These two only tell: there is nothing saved to announce.
    co_return secret_storage_dialog(config, prompts);
  } else if (chosen == "experiment") {
    co_return experiments_dialog(config, prompts);
  } else {
    done = recipe_repo_dialog(config, prompts);
  }
  if (!done) co_return done;
  co_return print_config_saved(prompts, config);
}

}  // namespace tovan::configure
