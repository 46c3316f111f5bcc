/*
 * Builds the Vertex AI provider from global configuration. vertex_constructor wraps build_vertex
 * in the shape the registry expects; build_vertex gathers the settings, then creates the HTTP
 * client, then the Google credentials, and hands all three to the provider. A failure at any of
 * these steps ends the build with an error, while unusable optional numbers quietly fall back to
 * defaults.
 */
#include "tovan/gcpvertexai/vertex_constructor.hpp"

#include <charconv>

#include "tovan/provider_registry/provider_settings.hpp"
#include "tovan/async/task.hpp"
#include "tovan/gcpauth/gcp_auth.hpp"
#include "tovan/gcpvertexai/gcp_vertex_ai_provider.hpp"
#include "tovan/http/http_client.hpp"
#include "tovan/provider_registry/session_id_header.hpp"

namespace tovan::gcpvertexai {
namespace {

// A decimal count with at most a leading "+"; anything else keeps the default.
std::uint64_t count_or(std::string_view key, std::uint64_t fallback) {
  auto v = provider_registry::text_setting(key, false);
  if (!v || !*v) return fallback;
  std::string_view s = **v;
  if (s.starts_with('+')) s.remove_prefix(1);
  std::uint64_t value = 0;
  // An unsigned from_chars accepts no sign, so "-1" and "++5" both fall back. So does "5s", where
  // end stops before the "s", and a number too large for 64 bits.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return fallback;
  return value;
}

// Unlike count_or this strips no leading "+", so "+2" gives the fallback; so does trailing text,
// as in "2.5x".
double factor_or(std::string_view key, double fallback) {
  auto v = provider_registry::text_setting(key, false);
  if (!v || !*v) return fallback;
  const std::string& s = **v;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return fallback;
  return value;
}

// True for the empty string too, since find_first_not_of then finds nothing.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

async::Task<Result<provider_registry::ProviderPtr>> build_vertex() {
  // The project has no default: without it the build stops before any client or credentials are
  // made.
  auto project = config::Config::global().get_param<std::string>("GCP_PROJECT_ID");
  if (!project) co_return std::unexpected(config::to_error(project.error()));
  VertexSettings settings;
  settings.project_id = std::move(*project);
  auto location = config::Config::global().get_param<std::string>("GCP_LOCATION");
  // An unset, unreadable or blank location becomes "us-central1". Any other value is kept as
  // written, with surrounding spaces untrimmed.
  settings.location = location && !blank(*location) ? std::move(*location) : std::string("us-central1");
  // The outside addresses are settings so that a relay, or a test, can stand in for them.
  settings.api_host = provider_registry::text_or("GCP_VERTEX_AI_HOST", kDefaultApiHost);
  settings.resource_manager_url = provider_registry::text_or("GCP_RESOURCE_MANAGER_URL", kDefaultResourceManagerUrl);
  // The defaults fit together: 5000 ms doubled 6 times is 320000 ms, which is also the default
  // cap.
  settings.retry.max_retries = count_or("GCP_MAX_RETRIES", 6);
  settings.retry.initial_interval_ms = count_or("GCP_INITIAL_RETRY_INTERVAL_MS", 5000);
  settings.retry.backoff_multiplier = factor_or("GCP_BACKOFF_MULTIPLIER", 2.0);
  settings.retry.max_interval_ms = count_or("GCP_MAX_RETRY_INTERVAL_MS", 320000);
  settings.session_header = provider_registry::session_id_header();

  http::ClientOptions options;
  // This bounds connecting only; the sender puts its own deadline on each response.
  options.connect_timeout = std::chrono::seconds(30);
  auto client = http::HttpClient::create(options);
  if (!client) co_return fail(std::move(client.error()));

  gcpauth::GcpAuthSettings auth_settings;
  auth_settings.metadata_host = provider_registry::text_or("GCP_METADATA_HOST", gcpauth::kDefaultMetadataHost);
  auth_settings.default_token_uri = provider_registry::text_or("GOOGLE_OAUTH_TOKEN_URL", gcpauth::kDefaultTokenUri);
  auto creating = gcpauth::GcpAuth::create(std::move(auth_settings));
  auto auth = co_await std::move(creating);
  if (!auth) co_return fail(auth.error().display());
  provider_registry::ProviderPtr p =
      std::make_shared<GcpVertexAiProvider>(std::move(settings), std::move(*auth), std::move(*client));
  co_return p;
}

}  // namespace

// The four registry arguments are ignored. Settings are read when the constructor is called, not
// when it is made, so each provider sees the configuration of that moment.
provider_registry::SharedConstructor vertex_constructor() {
  return std::make_shared<const provider_registry::ProviderConstructor>(
      [](provider_registry::ExtensionList, std::optional<provider_registry::WorkingFolderContext>,
         std::optional<provider_registry::ProviderTlsSettings>, bool) { return build_vertex(); });
}

}  // namespace tovan::gcpvertexai
