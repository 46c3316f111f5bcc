#pragma once
// Oversized tool output goes to a file instead of the conversation: a text item longer
// than TOVAN_MAX_TOOL_RESPONSE_SIZE characters (default 200000) is written to a new file
// "tovan_mcp_response_XXXXXX.txt" in the process's own folder of the state folder, and the
// model gets a short text naming its length and path. The files are created exclusively
// and readable by their owner only, and go with the process: its folder is removed when
// it ends, and a later process removes what one that was killed left.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "tovan/base/error.hpp"
#include "tovan/conversation/message.hpp"

namespace tovan::config {
class Config;
}

namespace tovan::tool_pipeline::large_response_handler {

inline constexpr std::uint64_t kDefaultMaxToolResponseSize = 200000;

using ToolOutcome = conversation::ToolResult<conversation::CallToolResult>;

// The limit from the configuration; absent or unreadable gives the default.
[[nodiscard]] std::uint64_t max_tool_response_size(const config::Config& config);

// The outcome to use in place of `outcome`. Errors pass unchanged; a failure to store a
// file is reported inside the returned text, which then carries the full response.
[[nodiscard]] ToolOutcome process_tool_response(ToolOutcome outcome, std::uint64_t limit,
                                                const std::filesystem::path& folder);
// With the configured limit and run_folder().
[[nodiscard]] ToolOutcome process_tool_response(ToolOutcome outcome);

// <state>/tool_responses/<process id>, made 0700 at its first use and removed at exit;
// the folders of processes that have ended are removed then as well.
[[nodiscard]] Result<std::filesystem::path> run_folder();

}  // namespace tovan::tool_pipeline::large_response_handler
