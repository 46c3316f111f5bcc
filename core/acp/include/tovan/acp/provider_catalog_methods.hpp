#pragma once
// The methods that answer from the built-in catalogues: the hosted services of one request
// engine, the custom-provider form of one service, and the guided set-up entries of the
// registered provider kinds.

#include <expected>
#include <optional>

#include <tovan/acp_protocol/connection.hpp>
#include <tovan/acp_protocol/errors.hpp>

namespace tovan::acp::server::provider_catalog_methods {

inline constexpr std::string_view kCatalogListMethod = "_tovan/unstable/providers/catalog/list";
inline constexpr std::string_view kCatalogTemplateMethod = "_tovan/unstable/providers/catalog/template";
inline constexpr std::string_view kSetupCatalogListMethod = "_tovan/unstable/providers/setup/catalog/list";

// None when the method is not one of these.
async::Task<std::optional<std::expected<Value, Error>>> route(const IncomingRequest& request);

}  // namespace tovan::acp::server::provider_catalog_methods
