#pragma once
// The kinds that are the plain chat-completions provider under their own key and host, and
// the client they and the other key-and-host kinds build on.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::openai_compatible {

Result<provider_registry::ProviderPtr> build_compatible(std::string_view name,
                                                        std::optional<provider_registry::ProviderTlsSettings> tls);
// Installs each of them into the registry.
void install_compatible_kinds();
// A bearer-token client on `host` that names the session on every request.
Result<http::ApiClient> bearer_client(std::string host, std::string key,
                                      std::optional<provider_registry::ProviderTlsSettings> tls);

}  // namespace tovan::openai_compatible
