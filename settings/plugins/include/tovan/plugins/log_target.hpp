#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::plugins {

inline constexpr std::string_view kLogTarget = "tovan::plugins";
inline constexpr std::string_view kDiscoveryLogTarget = "tovan::plugins::discovery";
inline constexpr std::string_view kMcpServersLogTarget = "tovan::plugins::mcp_servers";

}  // namespace tovan::plugins
