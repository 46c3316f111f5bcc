#pragma once
// Start-up settings of the terminal client beside its grammar: the terminal theme and the
// full tool output switch (each per thread, read on the thread's first use), and the
// token pattern of the streaming markdown buffer.

#include <regex>
#include <string_view>

namespace tovan::config {
class Config;
}

namespace tovan::cli {

enum class TerminalTheme { Light, Dark, Ansi };

// "light" and "ansi" (ASCII case folded) name their themes; every other text is Dark.
[[nodiscard]] TerminalTheme theme_from_name(std::string_view name);

// TOVAN_CLI_THEME from the environment, else the configuration key, else Ansi.
[[nodiscard]] TerminalTheme initial_theme(const config::Config& config);

// TOVAN_SHOW_FULL_OUTPUT as a boolean (environment first, as for every key); else false.
[[nodiscard]] bool initial_full_output(const config::Config& config);

// This thread's values, set from `config` on the thread's first call.
[[nodiscard]] TerminalTheme& thread_theme(const config::Config& config);
[[nodiscard]] bool& thread_full_output(const config::Config& config);

// One match is one inline-markdown token; built once per process.
[[nodiscard]] const std::regex& inline_token_pattern();

}  // namespace tovan::cli
