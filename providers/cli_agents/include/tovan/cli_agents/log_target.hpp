#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::cli_agents {

inline constexpr std::string_view kClaudeCodeLogTarget = "tovan::providers::claude_code";
inline constexpr std::string_view kCodexLogTarget = "tovan::providers::codex";
inline constexpr std::string_view kCursorAgentLogTarget = "tovan::providers::cursor_agent";
inline constexpr std::string_view kGeminiCliLogTarget = "tovan::providers::gemini_cli";

}  // namespace tovan::cli_agents
