#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::mcp_builtin {

inline constexpr std::string_view kLogTarget = "tovan_mcp";
inline constexpr std::string_view kRunnerLogTarget = "tovan_mcp::mcp_server_runner";

}  // namespace tovan::mcp_builtin
