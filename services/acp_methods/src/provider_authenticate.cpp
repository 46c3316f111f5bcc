#include "tovan/acp_methods/provider_authenticate.hpp"

#include <algorithm>

#include <tovan/acp/custom_params.hpp>
#include <tovan/acp_methods/decoded_call.hpp>
#include <tovan/acp_methods/device_code_relay.hpp>
#include <tovan/acp_methods/provider_refresh.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/config/config.hpp>
#include <tovan/provider_registry/huggingface_sign_in.hpp>
#include <tovan/provider_registry/huggingface_tokens.hpp>
#include <tovan/provider_registry/init.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp_methods::provider_authenticate {

namespace {

using Answer = std::expected<Json, acp_protocol::Error>;
namespace registry = tovan::provider_registry;

constexpr char kProviderId[] = "providerId";
constexpr char kRecord[] = "struct ProviderConfigAuthenticateRequest";
using ProviderConfigAuthenticateRequest = TextFieldRequest<kProviderId, kRecord>;

constexpr std::string_view kFailed = "Failed to authenticate provider";

async::Task<Result<>> sign_in_to_huggingface() {
  TOVAN_CO_TRY(auto tokens, co_await registry::huggingface_auth::run_oauth_flow(registry::huggingface_auth::client_metadata_url()));
  TOVAN_CO_TRY(auto path, registry::huggingface::token_file_path());
  co_return registry::huggingface_auth::save_tokens(path, tokens);
}

async::Task<Answer> authenticate(AcpServerAgent& server, ProviderConfigAuthenticateRequest request) {
  const std::string& id = request.value;
  auto entry = co_await registry::init::get_from_registry(id);
  // The lookup's own text already names the provider: clients see the context twice.
  if (!entry) co_return std::unexpected(acp_protocol::invalid_params(Json("Unknown provider: " + entry.error().message())));

  if (id == "huggingface") {
    auto signed_in = co_await sign_in_to_huggingface();
    if (!signed_in) co_return std::unexpected(acp_protocol::internal_error_with_context(kFailed, signed_in.error().message()));
  } else {
    const auto& keys = entry->metadata.config_keys;
    if (std::none_of(keys.begin(), keys.end(), [](const auto& key) { return key.oauth_flow; })) {
      co_return std::unexpected(acp_protocol::invalid_params(Json("Provider does not support native authentication: " + id)));
    }
    registry::ExtensionList no_extensions;
    auto built = co_await server.create_provider(id, std::move(no_extensions), std::nullopt, true);
    if (!built) {
      co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to initialize provider", built.error().message()));
    }
    // A client that takes the program's own notifications is shown a device code itself.
    const bool* custom = server.client_custom_notifications.get();
    provider::ProviderResult<> configured;
    if (custom && *custom) {
      const acp_protocol::ConnectionHandle* client = server.client_connection.get();
      const DeviceCodeRelay relay(id, client ? std::optional(*client) : std::nullopt);
      configured = co_await provider::with_device_code_sink(relay.sink(), (*built)->configure_oauth());
    } else {
      configured = co_await (*built)->configure_oauth();
    }
    built->reset();
    if (!configured) co_return std::unexpected(acp_protocol::internal_error_with_context(kFailed, configured.error().display()));
  }

  // The sign-in wrote new credentials behind the store's back.
  config::Config::global().invalidate_secrets_cache();
  co_return co_await provider_refresh::status_and_refresh(server, id);
}

}  // namespace

async::Task<Answer> providers_config_authenticate(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<ProviderConfigAuthenticateRequest>(request,
                                                                [&](auto r) { return authenticate(s, std::move(r)); });
}

}  // namespace tovan::acp_methods::provider_authenticate
