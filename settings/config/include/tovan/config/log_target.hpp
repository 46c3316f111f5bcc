#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::config {

inline constexpr std::string_view kLogTarget = "tovan::config::base";
inline constexpr std::string_view kExtensionsLogTarget = "tovan::config::extensions";
inline constexpr std::string_view kProvidersLogTarget = "tovan::config::providers";

}  // namespace tovan::config
