/*
 * Runs the configure dialogs for single settings, from the mode to the recipe repo. A dialog that
 * stores a setting asks through DialogPrompts, writes the answer to the config and hands a failed
 * prompt or write back to its caller. The mode and tool output dialogs first warn when an
 * environment variable overrides what is about to be stored. The turn limit uses parse_turns both
 * to validate the typed text and to get the final number, so the two cannot disagree.
 */
#include "tovan/configure/settings_dialogs.hpp"

#include <charconv>
#include <iterator>
#include <cstdint>
#include <filesystem>

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/settings.hpp>
#include <tovan/configure/dialog_prompts.hpp>
#include <tovan/configure/provider_keys.hpp>
#include <tovan/configure/shared_routines.hpp>
#include "tovan/base/try.hpp"

namespace tovan::configure {
namespace {

// Turns the outcome of a config write into the Result type of the dialogs, so that a write can
// directly be a dialog's return value.
Result<void> stored(config::ConfigResult<> result) {
  if (!result) return std::unexpected(config::to_error(result.error()));
  return {};
}

std::optional<std::uint32_t> parse_turns(std::string_view text) {
  // One leading plus is accepted: "+5" gives 5, while "+", "++5", "-5" and " 5" give no value.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t n = 0;
  // from_chars reports a number that does not fit instead of wrapping it, so 4294967295 is
  // accepted and 4294967296 gives no value.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// No experiment is supported in this build: every stored name is dropped on reading.
std::vector<std::pair<std::string, bool>> current_experiment_flags(const config::Config& config) {
  (void)config::experiments(config);
  return {};
}

}  // namespace

// Returns the message to show, or no value when the text is acceptable. Zero parses as a number,
// so it is caught separately and gets its own message.
std::optional<std::string> validate_max_turns(std::string_view text) {
  const auto n = parse_turns(text);
  if (!n) return "Please enter a valid number";
  if (*n == 0) return "Value must be at least 1";
  return std::nullopt;
}

Result<void> mode_dialog(const config::Config& config, DialogPrompts& prompts) {
  show_env_override_notice(prompts, config, "TOVAN_MODE");
  struct Mode {
    const char* label;
    const char* hint;
    const char* stored;
    const char* closing;
  };
  static constexpr Mode kModes[] = {
      {"Auto Mode", "Full file modification, extension usage, edit, create and delete files freely", "auto",
       "Set to Auto Mode - full file modification enabled"},
      {"Approve Mode", "All tools, extensions and file modifications will require human approval", "approve",
       "Set to Approve Mode - all tools and modifications require approval"},
      {"Smart Approve Mode", "Editing, creating, deleting files and using extensions will require human approval",
       "smart_approve", "Set to Smart Approve Mode - modifications require approval"},
      {"Chat Mode", "Engage with the selected provider without using tools, extensions, or file modification", "chat",
       "Set to Chat Mode - no tools or modifications enabled"},
  };
  SelectPrompt select{.title = "Which tovan mode would you like to configure?"};
  // The id of an item is its index in kModes as text, which leads from the answer back to the
  // table: "2" is Smart Approve Mode and stores smart_approve.
  for (std::size_t i = 0; i < std::size(kModes); ++i) select.items.push_back({std::to_string(i), kModes[i].label, kModes[i].hint});
  TOVAN_TRY(auto chosen, prompts.select(select));
  // This relies on select giving back one of the ids pushed above, since stoul throws on text that
  // is not a number and the index is not checked against the table.
  const Mode& mode = kModes[std::stoul(chosen)];
  if (auto written = stored(config.set_param("TOVAN_MODE", std::string(mode.stored))); !written) return written;
  return prompts.outro(mode.closing);
}

Result<void> tool_output_dialog(const config::Config& config, DialogPrompts& prompts) {
  show_env_override_notice(prompts, config, "TOVAN_CLI_MIN_PRIORITY");
  TOVAN_TRY(auto chosen, prompts.select({.title = "Which tool output would you like to show?",
                                .items = {{"high", "High Importance", ""},
                                          {"medium", "Medium Importance", "Ex. results of file-writes"},
                                          {"all", "All (default)", "Ex. shell command output"}}}));
  // These start values belong to the "all" answer; the branches below change them only for high
  // and medium.
  double priority = 0.0;
  const char* closing = "Showing all tool output.";
  if (chosen == "high") {
    priority = 0.8;
    closing = "Showing tool output of high importance only.";
  } else if (chosen == "medium") {
    priority = 0.2;
    closing = "Showing tool output of medium importance.";
  }
  if (auto written = stored(config.set_param("TOVAN_CLI_MIN_PRIORITY", priority)); !written) return written;
  return prompts.outro(closing);
}

Result<void> max_turns_dialog(const config::Config& config, DialogPrompts& prompts) {
  // Offered when the setting is missing or cannot be read as an unsigned 32-bit number.
  std::uint32_t current = 1000;
  if (auto read = config.get_param<std::uint32_t>("TOVAN_MAX_TURNS")) current = *read;
  const std::string shown = std::to_string(current);
  TOVAN_TRY(auto typed, prompts.text({.title = "Set maximum number of agent turns without user input:",
                             .placeholder = shown,
                             .default_answer = shown,
                             .required = true,
                             .validate = [](std::string_view text) { return validate_max_turns(text); }}));
  const auto turns = parse_turns(typed);
  // The dialog checks the text again itself, so that zero or an unreadable number is not stored
  // even if the prompt returns one.
  if (!turns || *turns == 0) return std::unexpected(Error("Please enter a valid number"));
  if (auto written = stored(config.set_param("TOVAN_MAX_TURNS", static_cast<std::uint64_t>(*turns))); !written) {
    return written;
  }
  return prompts.outro(
      fmt::format("Set maximum turns to {} - tovan will ask for input after {} consecutive actions", *turns, *turns));
}

Result<void> experiments_dialog(const config::Config& config, DialogPrompts& prompts) {
  if (current_experiment_flags(config).empty()) return prompts.outro("No experiments supported yet.");
  return {};
}

Result<void> secret_storage_dialog(const config::Config& config, DialogPrompts& prompts) {
  // The one place secrets are kept on this system; there is nothing to choose.
  (void)prompts.info("API keys, tokens and other secrets are stored in " + secrets_place(config));
  return prompts.outro("A variable of the same name in the environment takes precedence over the stored value");
}

Result<void> recipe_repo_dialog(const config::Config& config, DialogPrompts& prompts) {
  std::optional<std::string> current;
  // The environment comes before the stored setting, but a value there that is not valid UTF-8 is
  // passed over and the config is read instead. With neither, the prompt has no default.
  if (auto env = config.environment().get("TOVAN_RECIPE_GITHUB_REPO"); env && base::is_valid_utf8(*env)) {
    current = *env;
  } else if (auto read = config.get_param<std::string>("TOVAN_RECIPE_GITHUB_REPO")) {
    current = *read;
  }
  TOVAN_TRY(auto typed, prompts.text({.title = "Enter your tovan recipe GitHub repo (owner/repo): eg: my_org/tovan-recipes",
                             .placeholder = std::nullopt,
                             .default_answer = current,
                             .required = false,
                             .validate = nullptr}));
  // An answer is not required here, and a blank one removes the setting. Trimming only serves this
  // test; other text is stored as typed.
  if (base::trim_whitespace(typed).empty()) return stored(config.delete_param("TOVAN_RECIPE_GITHUB_REPO"));
  return stored(config.set_param("TOVAN_RECIPE_GITHUB_REPO", typed));
}

}  // namespace tovan::configure
