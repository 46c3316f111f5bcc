#pragma once
// Small helpers shared by the session, its builder and a few commands.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/conversation/message.hpp"

namespace tovan::output {

// The first non-empty of TOVAN_PROMPT_EDITOR (environment, then configuration), VISUAL
// and EDITOR; values are not trimmed.
[[nodiscard]] std::optional<std::string> editor_command();
// At most five characters, else the first five and "…".
[[nodiscard]] std::string short_label(std::string_view text);
// Whether the error's own message says that a setting is missing.
[[nodiscard]] bool is_config_missing_error(const Error& error);
// One row of the `info` command: the label left-aligned in `width` columns.
void print_info_row(std::string_view label, std::string_view value, std::size_t width);
// The texts of the messages newest first, turn-context messages left out; nothing when
// no message is left.
[[nodiscard]] std::optional<std::string> collect_recent_text(
    const std::vector<std::reference_wrapper<const conversation::Message>>& messages);

}  // namespace tovan::output
