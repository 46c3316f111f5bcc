#pragma once
// The settings of the configure command's settings menu: approval mode, how much tool
// output shows and the maximum number of turns without input, each written to one key of
// the writable configuration file; the experiments and where secrets are kept, which only
// tell.

#include <optional>
#include <string>
#include <string_view>

#include <tovan/base/error.hpp>

namespace tovan::config {
class Config;
}

namespace tovan::configure {

class DialogPrompts;

Result<void> mode_dialog(const config::Config& config, DialogPrompts& prompts);
Result<void> tool_output_dialog(const config::Config& config, DialogPrompts& prompts);
Result<void> max_turns_dialog(const config::Config& config, DialogPrompts& prompts);
Result<void> experiments_dialog(const config::Config& config, DialogPrompts& prompts);
Result<void> secret_storage_dialog(const config::Config& config, DialogPrompts& prompts);
Result<void> recipe_repo_dialog(const config::Config& config, DialogPrompts& prompts);

// None when the text is a whole number from 1 to 4294967295 (a leading "+" allowed),
// else the message to show.
[[nodiscard]] std::optional<std::string> validate_max_turns(std::string_view text);

}  // namespace tovan::configure
