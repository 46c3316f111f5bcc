/*
 * Prints messages that the configure dialogs share: the closing line after a save, the notice that
 * an environment variable overrides a setting, and the extension warnings, which go to the error
 * stream.
 */
#include "tovan/configure/shared_routines.hpp"

#include <ostream>
#include <string>

#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/extensions.hpp>
#include <tovan/configure/dialog_prompts.hpp>
#include <tovan/output/console.hpp>
#include <tovan/output/style.hpp>
#include <tovan/output/terminal_text.hpp>

namespace tovan::configure {

Result<void> print_config_saved(DialogPrompts& prompts, const config::Config& config) {
  return prompts.outro("Configuration saved successfully to " + output::clean_terminal_line(config.path()));
}

void show_env_override_notice(DialogPrompts& prompts, const config::Config& config, std::string_view key) {
  const auto value = config.environment().get(key);
  // A value that is not valid UTF-8 is treated like an unset one, so no notice appears for it.
  if (!value || !base::is_valid_utf8(*value)) return;
  (void)prompts.info("Notice: " + std::string(key) + " environment variable is set and will override the configuration here.");
}

void print_extension_warnings(const config::Config& config) {
  auto& err = *output::console().err;
  for (const auto& warning : config::extensions::get_warnings(config)) {
    err << output::err_style("Warning: " + warning, output::Style::Yellow) << '\n';
  }
}

}  // namespace tovan::configure
