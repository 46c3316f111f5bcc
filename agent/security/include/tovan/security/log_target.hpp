#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::security {

inline constexpr std::string_view kLogTarget = "tovan::security";
inline constexpr std::string_view kAdversaryLogTarget = "tovan::security::adversary_inspector";
inline constexpr std::string_view kClassificationLogTarget = "tovan::security::classification_client";
inline constexpr std::string_view kEgressLogTarget = "tovan::security::egress_inspector";
inline constexpr std::string_view kScannerLogTarget = "tovan::security::scanner";

}  // namespace tovan::security
