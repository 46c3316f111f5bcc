/*
 * Works out the terminal's theme and full-output switch from the environment and configuration,
 * and holds the result per thread. The thread_ functions call the initial_ ones once and then hand
 * out a reference to the stored value.
 */
#include "tovan/cli_definition/terminal_settings.hpp"

#include <optional>

#include "tovan/base/text.hpp"
#include "tovan/config/config.hpp"

namespace tovan::cli {

TerminalTheme theme_from_name(std::string_view name) {
  const auto folded = base::ascii_lower(name);
  if (folded == "light") {
    return TerminalTheme::Light;
  }
  if (folded == "ansi") {
    return TerminalTheme::Ansi;
  }
  return TerminalTheme::Dark;
}

TerminalTheme initial_theme(const config::Config& config) {
  // The variable is taken as text whatever it holds; the configuration store would read
  // "true" or "1" in it as other types.
  if (auto env = config.env_override("TOVAN_CLI_THEME")) {
    return theme_from_name(*env);
  }
  if (auto configured = config.get_param<std::string>("TOVAN_CLI_THEME")) {
    return theme_from_name(*configured);
  }
  return TerminalTheme::Ansi;
}

bool initial_full_output(const config::Config& config) {
  auto value = config.get_param<bool>("TOVAN_SHOW_FULL_OUTPUT");
  return value ? *value : false;
}

// The reference lets callers change this thread's theme. After the first call `config` is no
// longer looked at, even if a different one is passed.
TerminalTheme& thread_theme(const config::Config& config) {
  thread_local std::optional<TerminalTheme> theme;
  if (!theme) {
    theme = initial_theme(config);
  }
  return *theme;
}

bool& thread_full_output(const config::Config& config) {
  thread_local std::optional<bool> full;
  if (!full) {
    full = initial_full_output(config);
  }
  return *full;
}

const std::regex& inline_token_pattern() {
  // The first alternative that fits wins, so longer marks stand before shorter ones: "****" gives
  // "***" and "*". The closing dot takes what is left over, such as a lone "!" or "(".
  static const std::regex pattern(R"((\\.|`+|\*\*\*|\*\*|\*|___|__|_|~~|\!\[|\]\(|\[|\]|\)|[^\\\*_`~\[\]!()]+|.))");
  return pattern;
}

}  // namespace tovan::cli
