#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::mcp {

inline constexpr std::string_view kChildProcessLogTarget = "tovan::mcp_protocol::child_process";
inline constexpr std::string_view kClientLogTarget = "tovan::mcp_protocol::client";
inline constexpr std::string_view kPeerLogTarget = "tovan::mcp_protocol::peer";
inline constexpr std::string_view kStreamTransportLogTarget = "tovan::mcp_protocol::stream_transport";

}  // namespace tovan::mcp
