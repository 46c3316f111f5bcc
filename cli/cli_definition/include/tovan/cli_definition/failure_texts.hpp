#pragma once
// Failure texts that the terminal session and the configure dialogs raise, built here
// beside the grammar whose commands lead to them.

#include <string_view>

#include "tovan/base/error.hpp"

namespace tovan::cli_definition {

// `term log` and `term run` without a usable AGENT_SESSION_ID.
[[nodiscard]] Error term_log_session_missing();
[[nodiscard]] Error term_run_session_missing();
// A session named by a path whose last component gives no identifier.
[[nodiscard]] Error session_path_without_id(std::string_view path_display);
[[nodiscard]] Error extension_loading_task_failed(std::string_view error);
[[nodiscard]] Error extension_start_failed(std::string_view error);
[[nodiscard]] Error model_configuration_failed(std::string_view error);
// The configure dialog's thinking-effort choice that does not parse; the parse error's
// own text is dropped.
[[nodiscard]] Error invalid_thinking_effort();

}  // namespace tovan::cli_definition
