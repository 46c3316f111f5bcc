#include "tovan/openai/openai_constructor.hpp"

#include <cctype>
#include <charconv>

#include <boost/url/parse.hpp>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/config/config.hpp"
#include "tovan/openai/base_url.hpp"
#include "tovan/openai/openai_provider.hpp"
#include "tovan/provider_registry/session_id_header.hpp"
#include "tovan/provider_registry/provider_settings.hpp"

namespace tovan::openai {
namespace {

constexpr std::string_view kDefaultHost = "https://api.openai.com";

// A time-out that cannot be read as whole seconds counts as unset.
std::chrono::seconds timeout_setting() {
  auto read = provider_registry::text_setting("OPENAI_TIMEOUT", false);
  if (!read || !*read) return std::chrono::seconds(600);
  std::uint64_t seconds = 0;
  const auto& t = **read;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), seconds);
  if (ec != std::errc() || end != t.data() + t.size()) return std::chrono::seconds(600);
  return std::chrono::seconds(seconds);
}

// Any endpoint but the vendor's own API keeps earlier turns' reasoning in requests;
// a host that does not parse as an absolute URL is not the vendor's.
bool official_endpoint(std::string_view host) {
  auto parsed = boost::urls::parse_absolute_uri(host);
  if (!parsed || !parsed->has_authority() || parsed->host().empty()) return false;
  std::string name = parsed->host();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  constexpr std::string_view kOfficial = "api.openai.com";
  return name == kOfficial || (name.size() > kOfficial.size() && name.ends_with(kOfficial) &&
                               name[name.size() - kOfficial.size() - 1] == '.');
}

// The extra headers come from where the key came from: a key in the environment takes
// them from the environment alone, and without a key there are none.
std::optional<std::string> custom_headers_setting() {
  const auto& environment = config::Config::global().environment();
  if (environment.get("OPENAI_API_KEY")) {
    auto v = environment.get("OPENAI_CUSTOM_HEADERS");
    return v && !v->empty() ? v : std::nullopt;
  }
  if (!provider_registry::secret_as_stored("OPENAI_API_KEY")) return std::nullopt;
  return provider_registry::optional_secret("OPENAI_CUSTOM_HEADERS");
}

// Where requests go: the process's OPENAI_HOST as it is; else a configured base URL,
// split into host, query and whether the path still needs "v1/"; else the configured
// host and base path.
struct Target {
  std::optional<std::string> host;
  std::optional<std::string> base_path;
  std::vector<std::pair<std::string, std::string>> query;
};

Result<Target> target_setting() {
  const auto& environment = config::Config::global().environment();
  Target t;
  if (auto env_host = environment.get("OPENAI_HOST")) {
    t.host = std::move(*env_host);
    TOVAN_TRY(auto base_path, provider_registry::text_setting("OPENAI_BASE_PATH", false));
    t.base_path = std::move(base_path);
    return t;
  }
  auto base_url = config::Config::global().get_param<std::string>("OPENAI_BASE_URL");
  if (base_url && !base::trim_whitespace(*base_url).empty()) {
    auto split = parse_base_url(*base_url);
    if (!split) return fail(std::move(split.error()));
    t.host = std::move(split->base);
    t.query = std::move(split->query);
    // A URL that already names the endpoint must not get it appended a second time.
    constexpr std::string_view endpoint = "/chat/completions";
    const bool names_endpoint = !split->version_prefix && t.host->ends_with(endpoint);
    if (names_endpoint) t.host->resize(t.host->size() - endpoint.size());
    // A base path only from the process's own environment counts beside a base URL.
    if (auto env_path = environment.get("OPENAI_BASE_PATH")) {
      t.base_path = std::move(*env_path);
    } else {
      t.base_path = split->version_prefix ? "v1/chat/completions" : "chat/completions";
    }
    return t;
  }
  TOVAN_TRY(auto host, provider_registry::text_setting("OPENAI_HOST", false));
  TOVAN_TRY(auto base_path, provider_registry::text_setting("OPENAI_BASE_PATH", false));
  t.host = std::move(host);
  t.base_path = std::move(base_path);
  return t;
}

}  // namespace

Result<provider_registry::ProviderPtr> build_openai(std::optional<provider_registry::ProviderTlsSettings> tls) {
  TOVAN_TRY(auto target, target_setting());
  auto host = std::move(target.host);
  auto base_path = std::move(target.base_path);
  TOVAN_TRY(auto key, provider_registry::text_setting("OPENAI_API_KEY", true));
  TOVAN_TRY(auto organization, provider_registry::text_setting("OPENAI_ORGANIZATION", false));
  TOVAN_TRY(auto project, provider_registry::text_setting("OPENAI_PROJECT", false));
  auto custom = custom_headers_setting();
  const auto timeout = timeout_setting();

  // A local server needs no key; the public API answers 401 itself when one is missing.
  http::ApiAuth auth = http::NoAuth{};
  if (key) auth = http::BearerToken{*key};
  const std::string endpoint = host.value_or(std::string(kDefaultHost));
  auto client = http::ApiClient::create(endpoint, std::move(auth), timeout, tls);
  if (!client) return fail(std::move(client.error()));
  if (!target.query.empty()) *client = std::move(*client).with_query_params(std::move(target.query));

  OpenAiSettings settings;
  if (base_path) settings.base_path = *base_path;
  settings.organization = organization;
  settings.project = project;
  settings.preserves_thinking = !official_endpoint(endpoint);
  http::HeaderMap headers;
  if (organization) headers.set("OpenAI-Organization", *organization);
  if (project) headers.set("OpenAI-Project", *project);
  if (custom) {
    auto parsed = parse_custom_headers(*custom);
    for (const auto& [name, value] : parsed) headers.set(name, value);
    settings.custom_headers = std::move(parsed);
  }
  auto with_headers = std::move(*client).with_default_headers(std::move(headers));
  if (!with_headers) return fail(std::move(with_headers.error()));
  provider_registry::ProviderPtr p = std::make_shared<OpenAiProvider>(
      std::move(*with_headers).with_auth_provider(provider_registry::session_id_header()), std::move(settings));
  return p;
}

}  // namespace tovan::openai
