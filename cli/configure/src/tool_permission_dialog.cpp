/*
 * Lets the user choose an extension, then one of its tools, and stores a permission level for that
 * tool. To learn the tools it builds a CLI agent with a hidden session, adds the chosen extension
 * to it, gives it a provider and asks it for its list. Provider and model are looked up before the
 * agent is built, so a missing setting ends the dialog early. Errors become the coroutine's
 * result, but an extension that cannot be found ends it with a warning and success.
 */
#include "tovan/configure/tool_permission_dialog.hpp"

#include <algorithm>
#include <filesystem>
#include <ostream>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/session_extension_state.hpp>
#include <tovan/base/text.hpp>
#include <tovan/cli_session/cli_agent.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/extensions.hpp>
#include <tovan/config/model_settings.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/configure/dialog_prompts.hpp>
#include <tovan/output/console.hpp>
#include <tovan/output/style.hpp>
#include <tovan/permission/permission_manager.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/session/error.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/output/terminal_text.hpp>

#include "tovan/async/task.hpp"
#include "tovan/base/try.hpp"

namespace tovan::configure {
namespace {

using output::out_style;
using output::Style;
using permission::PermissionLevel;

// No stored level is an answer of its own, shown as "Not Set". The last return covers a value
// outside the three cases.
std::string level_label(std::optional<PermissionLevel> level) {
  if (!level) return "Not Set";
  switch (*level) {
    case PermissionLevel::AlwaysAllow:
      return "Always Allow";
    case PermissionLevel::AskBefore:
      return "Ask Before";
    case PermissionLevel::NeverAllow:
      return "Never Allow";
  }
  return "Not Set";
}

// The description up to its first full stop.
std::string first_sentence(const std::optional<std::string>& description) {
  if (!description) return {};
  const std::string_view text = *description;
  // Without a full stop, find gives npos and substr keeps the whole text. "Runs a command. Slow."
  // becomes "Runs a command". Any dot counts, so "Reads a.txt" becomes "Reads a".
  return std::string(base::trim_whitespace(text.substr(0, text.find('.'))));
}

// The error_code overload keeps a deleted or unreadable working folder from throwing; "." then
// stands in for it.
std::string current_folder() {
  std::error_code ec;
  auto folder = std::filesystem::current_path(ec);
  return ec ? std::string(".") : folder.string();
}

}  // namespace

async::Task<Result<void>> tool_permission_dialog(const config::Config& config, DialogPrompts& prompts) {
  // Lives in the coroutine frame for the whole dialog: the names offered and the entry looked up
  // after the prompts come from this one snapshot.
  const auto all = config::extensions::get_all_extensions(config);
  // Built statement by statement: g++ 12 fails on brace-initialised locals of a coroutine.
  std::vector<std::string> names;
  names.push_back("platform");
  for (const auto& [key, entry] : all) {
    if (entry.enabled) names.push_back(entry.config.name());
  }
  // Sorted after "platform" is added, so it takes its place among the others: zeta and developer
  // give developer, platform, zeta.
  std::sort(names.begin(), names.end());
  SelectPrompt choose;
  choose.title = "Choose an extension to configure tools";
  choose.filter = true;
  // Value and label are both the extension's name, so the answer can be compared with config names
  // further down.
  for (const auto& name : names) choose.items.push_back({name, name, ""});
  TOVAN_CO_TRY(auto chosen, prompts.select(choose));

  const auto provider_name = config::providers::active_provider_name(config);
  if (!provider_name) co_return std::unexpected(Error("No provider configured. Please set model provider first"));
  const auto model_name = config::providers::active_model_name(config);
  if (!model_name) co_return std::unexpected(Error("No model configured. Please set model first"));
  auto model = config::model::new_for_provider(config, *provider_name, *model_name);
  // The model stays inside its result until update_provider moves it out, so nothing may read it
  // after that call.
  if (!model) co_return std::unexpected(Error(model.error().message()));

  TOVAN_CO_TRY(auto made, cli_session::create_cli_agent());
  std::shared_ptr<agent::Agent> agent = std::move(made);
  std::string session_name = "Tool Permission Configuration";
  // The new session's id ties the later steps together: the extension is added, the provider set
  // and the tools listed under it.
  auto session = co_await agent->sessions()->create_session(current_folder(), std::move(session_name),
                                                             session_record::SessionType::Hidden, agent->tovan_mode());
  if (!session) co_return std::unexpected(session::to_error(session.error()));

  // Compares the configured name, not the map key, because names are what the prompt offered. The
  // first entry with that name is taken.
  const auto found = std::find_if(all.begin(), all.end(), [&](const auto& e) { return e.second.config.name() == chosen; });
  if (found == all.end()) {
    *output::console().out << out_style("Warning", Style::Yellow | Style::Italic)
                           << " Configuration not found for extension: " << chosen << '\n';
    output::flush_out();
    co_return Result<void>{};
  }
  // A failure here is only printed. The dialog goes on with whatever tools the agent can still
  // list.
  auto added = co_await agent::add_extension(*agent, found->second.config, session->id);
  if (!added) {
    *output::console().out << out_style("Error", Style::Red | Style::Italic)
                           << " Failed to check extension: " << added.error().message() << '\n';
    output::flush_out();
  }
  provider_registry::ExtensionList with_extension;
  with_extension.push_back(found->second.config);
  TOVAN_CO_TRY(auto created, co_await provider_registry::init::create(*provider_name, std::move(with_extension)));
  TOVAN_CO_TRY_VOID(co_await agent->update_provider(std::move(created), std::move(*model), session->id));

  auto store = permission::PermissionManager::instance();
  if (!store) co_return std::unexpected(Error(store.error().message));
  const auto tools = co_await agent->list_tools(session->id, chosen);
  SelectPrompt pick;
  pick.title = "Choose a tool to update permission";
  pick.filter = true;
  for (const auto& tool : tools) pick.items.push_back({tool.name, tool.name, first_sentence(tool.description)});
  TOVAN_CO_TRY(auto tool, prompts.select(pick));

  // Read only to show it in the next title. Reading and writing must use the same category, or the
  // title would show a level this dialog does not change.
  const auto current = (*store)->get_permission(permission::kUserCategory, tool);
  TOVAN_CO_TRY(auto level, prompts.select(
      {.title = "Set permission level for tool " + tool + ", current permission level: " + level_label(current),
       .items = {{"always_allow", "Always Allow", "Allow this tool to execute without asking"},
                 {"ask_before", "Ask Before", "Prompt before executing this tool"},
                 {"never_allow", "Never Allow", "Prevent this tool from executing"}}}));
  // Dereferenced without a check because select answers with one of the three values above. A
  // value added to that list must also be known to parse_level.
  const PermissionLevel chosen_level = *permission::parse_level(level);
  // The level is stored before the closing lines are shown, so "Updated" is printed only after the
  // store has accepted the change.
  if (auto stored = (*store)->update_permission(permission::kUserCategory, tool, chosen_level); !stored) {
    co_return std::unexpected(Error(stored.error().message));
  }
  if (auto shown = prompts.outro("Updated permission level for tool " + tool + " to " + level_label(chosen_level) + ".");
      !shown) {
    co_return shown;
  }
  // The path may hold control characters, so it is cleaned before it reaches the terminal.
  co_return prompts.outro("Changes saved to " + output::clean_terminal_line((*store)->config_path().native()));
}

}  // namespace tovan::configure
