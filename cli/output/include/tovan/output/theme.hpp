#pragma once
// The terminal theme: which highlighter theme markdown is printed in. The process has
// one current theme, made on first use from TOVAN_CLI_THEME (environment, then the
// configuration); a switch stores the choice in the configuration for later runs.

#include <string_view>

namespace tovan::output {

enum class Theme { Light, Dark, Ansi };

// "light", "dark", "ansi".
[[nodiscard]] std::string_view theme_config_string(Theme theme);
// ASCII case ignored: "light" and "ansi" name theirs; every other text gives Dark.
[[nodiscard]] Theme theme_from_config_str(std::string_view text);

// The starting theme: TOVAN_CLI_THEME from the environment when set and
// valid text, else from the configuration; Ansi when neither has a text.
[[nodiscard]] Theme initial_theme();

// The current theme.
[[nodiscard]] Theme current_theme();
// Stores the theme under TOVAN_CLI_THEME and makes it the current theme; a
// failed store is reported on standard error and the theme still applies.
void set_theme(Theme theme);
// "light", "dark" or "ansi" with its announcement line; any other name sets Dark silently.
void select_theme(std::string_view name);
// Light to Dark to Ansi to Light, announced.
void cycle_theme();
// Forgets the current theme: the next read starts from the environment and settings
// again (after another configuration store was installed).
void reset_theme();

}  // namespace tovan::output
