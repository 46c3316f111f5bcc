#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::cli_session {

inline constexpr std::string_view kLogTarget = "tovan_cli::session";
inline constexpr std::string_view kBuilderLogTarget = "tovan_cli::session::builder";

}  // namespace tovan::cli_session
