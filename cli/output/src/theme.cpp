#include "tovan/output/theme.hpp"

#include <mutex>

#include <optional>
#include <ostream>

#include "tovan/base/text.hpp"
#include "tovan/config/config.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/settings.hpp"

namespace tovan::output {
namespace {

constexpr std::string_view kThemeKey = "TOVAN_CLI_THEME";

// One theme for the process: the session's turns run on any worker of the runtime.
std::mutex theme_lock;
std::optional<Theme> process_theme;

std::string_view theme_title(Theme theme) {
  switch (theme) {
    case Theme::Light:
      return "Light";
    case Theme::Dark:
      return "Dark";
    case Theme::Ansi:
      break;
  }
  return "Ansi";
}

void announce_and_set(Theme theme) {
  *console().out << "Switching to " << theme_title(theme) << " theme\n";
  set_theme(theme);
}

}  // namespace

std::string_view theme_config_string(Theme theme) {
  switch (theme) {
    case Theme::Light:
      return "light";
    case Theme::Dark:
      return "dark";
    case Theme::Ansi:
      break;
  }
  return "ansi";
}

Theme theme_from_config_str(std::string_view text) {
  const std::string lower = base::ascii_lower(text);
  if (lower == "light") return Theme::Light;
  if (lower == "ansi") return Theme::Ansi;
  return Theme::Dark;
}

Theme initial_theme() {
  if (auto env = console().env().get(kThemeKey); env && base::is_valid_utf8(*env)) {
    return theme_from_config_str(*env);
  }
  if (auto stored = setting_text(kThemeKey)) return theme_from_config_str(*stored);
  return Theme::Ansi;
}

Theme current_theme() {
  std::lock_guard guard(theme_lock);
  if (!process_theme) process_theme = initial_theme();
  return *process_theme;
}

void reset_theme() {
  std::lock_guard guard(theme_lock);
  process_theme.reset();
}

void set_theme(Theme theme) {
  auto stored = settings_store().set_param(kThemeKey, std::string(theme_config_string(theme)));
  {
    std::lock_guard guard(theme_lock);
    process_theme = theme;
  }
  if (!stored) {
    *console().err << "Failed to save theme setting to config: " << stored.error().message() << '\n';
  }
}

void select_theme(std::string_view name) {
  if (name == "light") return announce_and_set(Theme::Light);
  if (name == "dark") return announce_and_set(Theme::Dark);
  if (name == "ansi") return announce_and_set(Theme::Ansi);
  set_theme(Theme::Dark);
}

void cycle_theme() {
  switch (current_theme()) {
    case Theme::Light:
      return announce_and_set(Theme::Dark);
    case Theme::Dark:
      return announce_and_set(Theme::Ansi);
    case Theme::Ansi:
      return announce_and_set(Theme::Light);
  }
}

}  // namespace tovan::output
