#pragma once
// The `configure` command: refused without an interactive terminal; the main menu when a
// configuration file exists, else the first-time set-up, which offers a browser sign-in
// or the manual provider dialog and deletes the configuration file again when the
// set-up did not succeed, so the next run starts over.

#include <functional>
#include <string_view>
#include <variant>

#include <tovan/base/error.hpp>
#include <tovan/config/config_error.hpp>

#include "tovan/async/task.hpp"

namespace tovan::config {
class Config;
}

namespace tovan::configure {

class DialogPrompts;

inline constexpr const char* kNoTerminal =
    "tovan configure requires an interactive terminal.\n"
    "If you installed via 'curl ... | bash', run 'tovan configure' separately after installation.";

// A dialog's failure: the configuration store's own error keeps its kind.
using DialogFailure = std::variant<config::ConfigError, Error>;
[[nodiscard]] Error failure_error(const DialogFailure& failure);

// The error of a provider set-up that showed its own reason and kept nothing.
inline constexpr std::string_view kNotSetUp = "The provider was not set up; nothing was saved";

// The dialogs and sign-in flows the entry leads to.
struct ConfigureFlows {
  std::function<async::Task<Result<void>>()> menu;
  // True when the provider configuration was saved.
  std::function<async::Task<std::expected<bool, DialogFailure>>()> provider_dialog;
  std::function<async::Task<Result<void>>()> openrouter_setup;
  std::function<async::Task<Result<void>>()> tetrate_setup;
};

// Whether any of the store's configuration files exists; a file whose metadata cannot be
// read counts as absent.
[[nodiscard]] bool any_config_file_exists(const config::Config& config);

[[nodiscard]] async::Task<Result<void>> handle_configure(const config::Config& config,
                                                                    DialogPrompts& prompts,
                                                                    const ConfigureFlows& flows);

// The outcomes of the three flows are reported as messages on standard output; a flow that
// did not finish (a cancel included) ends in an error, with nothing of it kept.
[[nodiscard]] async::Task<Result<void>> first_time_setup(const config::Config& config,
                                                                    DialogPrompts& prompts,
                                                                    const ConfigureFlows& flows);

}  // namespace tovan::configure
