#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::acp_agent {

inline constexpr std::string_view kLogTarget = "tovan::acp::provider";
inline constexpr std::string_view kChildStderrLogTarget = "tovan::acp::child::stderr";

}  // namespace tovan::acp_agent
