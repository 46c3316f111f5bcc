#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::acp {

inline constexpr std::string_view kLogTarget = "tovan::acp::server";
inline constexpr std::string_view kCustomDispatchLogTarget = "tovan::acp::server::custom_dispatch";
inline constexpr std::string_view kDispatchLogTarget = "tovan::acp::server::dispatch";
inline constexpr std::string_view kElicitationLogTarget = "tovan::acp::server::elicitation";
inline constexpr std::string_view kFsLogTarget = "tovan::acp::fs";
inline constexpr std::string_view kLoadSessionLogTarget = "tovan::acp::server::load_session";
inline constexpr std::string_view kNewSessionLogTarget = "tovan::acp::server::new_session";
inline constexpr std::string_view kQuitLogTarget = "tovan::acp::server::quit";
inline constexpr std::string_view kServerFactoryLogTarget = "tovan::acp::server_factory";
inline constexpr std::string_view kToolCallLabelsLogTarget = "tovan::tool_call_labels";

}  // namespace tovan::acp
