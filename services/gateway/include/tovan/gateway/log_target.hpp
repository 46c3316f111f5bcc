#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::gateway {

inline constexpr std::string_view kHandlerLogTarget = "tovan::gateway::handler";
inline constexpr std::string_view kManagerLogTarget = "tovan::gateway::manager";
inline constexpr std::string_view kTelegramLogTarget = "tovan::gateway::telegram";

}  // namespace tovan::gateway
