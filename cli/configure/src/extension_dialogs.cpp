#include "tovan/configure/extension_dialogs.hpp"

#include <algorithm>

#include <tovan/config/config.hpp>
#include <tovan/config/extensions.hpp>
#include <tovan/configure/dialog_prompts.hpp>
#include <tovan/configure/shared_routines.hpp>
#include <tovan/extension/extension_name.hpp>
#include <tovan/output/style.hpp>
#include <tovan/permission/permission_manager.hpp>
#include <tovan/output/terminal_text.hpp>
#include "tovan/base/try.hpp"

namespace tovan::configure {
namespace {

constexpr const char* kNoExtensions = "No extensions configured yet. Run configure and add some extensions first.";

struct NameState {
  std::string name;
  bool enabled = false;
};

std::vector<NameState> name_states(const config::Config& config) {
  std::vector<NameState> out;
  for (const auto& [key, entry] : config::extensions::get_all_extensions(config)) {
    out.push_back({entry.config.name(), entry.enabled});
  }
  return out;
}

}  // namespace

Result<void> remove_extension_dialog(const config::Config& config, DialogPrompts& prompts) {
  print_extension_warnings(config);
  const auto all = name_states(config);
  if (all.empty()) return prompts.outro(kNoExtensions);
  std::vector<NameState> disabled;
  for (const auto& e : all) {
    if (!e.enabled) disabled.push_back(e);
  }
  if (disabled.empty()) {
    return prompts.outro("All extensions are currently enabled. You must first disable extensions before removing them.");
  }
  MultiSelectPrompt prompt{
      .title = "Select extensions to remove (note: you can only remove disabled extensions - use \"space\" to toggle "
               "and \"enter\" to submit)",
      .filter = true};
  for (const auto& e : disabled) prompt.items.push_back({e.name, e.name, "<"});
  TOVAN_TRY(auto chosen, prompts.multi_select(prompt));
  for (const auto& name : chosen) {
    config::extensions::remove_extension(config, extension::normalize_extension_name(name));
    auto store = permission::PermissionManager::instance();
    if (!store) return std::unexpected(Error(store.error().message));
    if (auto removed = (*store)->remove_extension(extension::normalize_extension_name(name)); !removed) {
      return std::unexpected(Error(removed.error().message));
    }
    if (auto shown = prompts.outro("Removed " + output::err_style(name, output::Style::Green) + " extension"); !shown) {
      return shown;
    }
  }
  return print_config_saved(prompts, config);
}

Result<void> toggle_extensions_dialog(const config::Config& config, DialogPrompts& prompts) {
  print_extension_warnings(config);
  auto all = name_states(config);
  if (all.empty()) return prompts.outro(kNoExtensions);
  std::stable_sort(all.begin(), all.end(), [](const NameState& a, const NameState& b) { return a.name < b.name; });
  MultiSelectPrompt prompt{.title = "enable extensions: (use \"space\" to toggle and \"enter\" to submit)",
                           .filter = true};
  for (const auto& e : all) {
    prompt.items.push_back({e.name, e.name, "<"});
    if (e.enabled) prompt.initial.push_back(e.name);
  }
  TOVAN_TRY(auto chosen, prompts.multi_select(prompt));
  for (const auto& e : all) {
    const bool on = std::find(chosen.begin(), chosen.end(), e.name) != chosen.end();
    config::extensions::set_extension_enabled(config, extension::normalize_extension_name(e.name), on);
  }
  return prompts.outro("Extension settings saved successfully to " + output::clean_terminal_line(config.path()));
}

}  // namespace tovan::configure
