#pragma once
// The configure menu's custom providers: adding one that speaks an OpenAI-, Anthropic- or
// Ollama-compatible API, and removing one added earlier. The dialogs only collect the
// answers; ids, files and secret names are the custom provider store's.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/base/error.hpp>

#include "tovan/async/task.hpp"

namespace tovan::config {
class Config;
}

namespace tovan::configure {

class DialogPrompts;

// "What would you like to do?": add or remove, then the saved notice.
[[nodiscard]] async::Task<Result<void>> custom_providers_menu(const config::Config& config,
                                                                         DialogPrompts& prompts);
[[nodiscard]] async::Task<Result<void>> add_custom_provider(const config::Config& config,
                                                                       DialogPrompts& prompts);
[[nodiscard]] async::Task<Result<void>> remove_custom_provider(DialogPrompts& prompts);
// None when the person adds no header.
[[nodiscard]] Result<std::optional<std::map<std::string, std::string>>> collect_custom_headers(DialogPrompts& prompts);

// Split at every comma, each piece trimmed, empty pieces dropped.
[[nodiscard]] std::vector<std::string> split_comma_list(std::string_view text);
// The checks under the dialog's text inputs: none for an accepted answer.
[[nodiscard]] std::optional<std::string> validate_api_url(std::string_view text);
[[nodiscard]] std::optional<std::string> validate_refresh_interval(std::string_view text);
// The trimmed text as a whole number of seconds, digits with an optional leading "+".
[[nodiscard]] std::optional<std::uint64_t> parse_refresh_interval(std::string_view text);

}  // namespace tovan::configure
