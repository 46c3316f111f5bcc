#pragma once
// The log target of this library. Users filter on it with TOVAN_LOG and read it in the log
// files, so its spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::mcp_streamable_http {

inline constexpr std::string_view kLogTarget = "tovan::mcp_protocol::streamable_http";

}  // namespace tovan::mcp_streamable_http
