#include "tovan/snowflake/snowflake_constructor.hpp"

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/http/web_host.hpp"
#include "tovan/config/config.hpp"
#include "tovan/provider_registry/session_id_header.hpp"
#include "tovan/snowflake/snowflake_provider.hpp"

namespace tovan::snowflake {
namespace {

constexpr std::string_view kAccountDomain = "snowflakecomputing.com";

// The parameter, then the secret; only a text counts.
Result<std::string> snowflake_setting(std::string_view key) {
  const auto& cfg = config::Config::global();
  if (auto v = cfg.get_param<std::string>(key)) return std::move(*v);
  if (auto v = cfg.get_secret<std::string>(key)) return std::move(*v);
  return fail(fmt::format("Did not find {} in the environment, the config file or the secrets file", key));
}

}  // namespace

// An account name or address becomes the account's https URL; anything else is refused.
Result<std::string> snowflake_base_url(std::string host) {
  host = base::unicode_lower(host);
  if (!host.ends_with(kAccountDomain)) host += "." + std::string(kAccountDomain);
  if (!host.starts_with("https://") && !host.starts_with("http://")) host = "https://" + host;
  // Checked as a browser reads the address, as the client reads it; the client gets the
  // text itself.
  auto read = http::web_url(host);
  if (!read) return fail(read.error());
  if (!read->starts_with("https:")) return fail("Snowflake host must use HTTPS");
  return host;
}

Result<provider_registry::ProviderPtr> build_snowflake(std::optional<provider_registry::ProviderTlsSettings> tls) {
  TOVAN_TRY(auto host, snowflake_setting("SNOWFLAKE_HOST"));
  TOVAN_TRY(auto token, snowflake_setting("SNOWFLAKE_TOKEN"));
  TOVAN_TRY(auto base, snowflake_base_url(std::move(host)));
  auto client =
      http::ApiClient::create(std::move(base), http::BearerToken{std::move(token)}, std::chrono::seconds(600), std::move(tls));
  if (!client) return fail(std::move(client.error()));
  auto https_only = std::move(*client).with_redirects(http::RedirectPolicy::https_only());
  if (!https_only) return fail(std::move(https_only.error()));
  auto named = std::move(*https_only).with_auth_provider(provider_registry::session_id_header()).with_header("User-Agent", "tovan");
  if (!named) return fail(std::move(named.error()));
  provider_registry::ProviderPtr p = std::make_shared<SnowflakeProvider>(std::move(*named));
  return p;
}

}  // namespace tovan::snowflake
