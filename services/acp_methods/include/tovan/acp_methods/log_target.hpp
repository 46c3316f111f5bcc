#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::acp_methods {

inline constexpr std::string_view kAppsLogTarget = "tovan::acp::server::apps";
// Reading an extension's app resource.
inline constexpr std::string_view kAppReadLogTarget = "tovan::tovan_apps::app";
inline constexpr std::string_view kProviderCatalogLogTarget = "tovan::acp::server::provider_catalog_methods";
inline constexpr std::string_view kProvidersLogTarget = "tovan::acp::server::providers";
inline constexpr std::string_view kRecipeLogTarget = "tovan::acp::server::recipe";

}  // namespace tovan::acp_methods
