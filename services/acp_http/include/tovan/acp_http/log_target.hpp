#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::acp_http {

inline constexpr std::string_view kLogTarget = "tovan::acp::transport";
inline constexpr std::string_view kCliLogTarget = "tovan_cli::cli";
inline constexpr std::string_view kMcpAppProxyLogTarget = "tovan::acp::mcp_app_proxy";

}  // namespace tovan::acp_http
