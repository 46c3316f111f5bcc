#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::agent {

inline constexpr std::string_view kLogTarget = "tovan::agents::agent";
inline constexpr std::string_view kExecutionLogTarget = "tovan::execution::manager";
inline constexpr std::string_view kReplyPartsLogTarget = "tovan::agents::reply_parts";
inline constexpr std::string_view kRetryLogTarget = "tovan::agents::retry";

}  // namespace tovan::agent
