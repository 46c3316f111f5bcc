/*
 * Builds the provider from stored settings in a fixed chain: the key, the optional parameters, a
 * bearer client for the host, then the extra headers. The first step that fails ends the build
 * with its error, so bad parameters are reported before a client is made. The client is moved from
 * step to step and ends up owned by the provider.
 */
#include "tovan/openrouter/openrouter_constructor.hpp"

#include "tovan/base/try.hpp"
#include "tovan/openai_compatible/compatible_constructors.hpp"
#include "tovan/openrouter/openrouter_provider.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider_registry/provider_settings.hpp"
#include "tovan/session_context/session_context.hpp"

namespace tovan::openrouter {
namespace {

// OpenRouter ranks and labels the apps that call it by these.
Result<http::ApiClient> with_openrouter_headers(http::ApiClient client) {
  constexpr std::pair<const char*, const char*> kHeaders[] = {
      {"HTTP-Referer", "https://tovan.dev/docs"},
      {"X-Title", "tovan"},
      {"X-OpenRouter-Categories", "cli-agent,productivity"},
  };
  for (const auto& [name, value] : kHeaders) {
    // with_header is called on a moved-from client and returns a result, so the client has to be
    // refilled from it before the next round.
    auto next = std::move(client).with_header(name, value);
    if (!next) return fail(std::move(next.error()));
    client = std::move(*next);
  }
  return client;
}

// OPENROUTER_PARAMETERS: an object, written as one or as the JSON text of one.
Result<std::optional<std::map<std::string, provider::Json>>> openrouter_parameters() {
  auto v = config::Config::global().get_param<Json>("OPENROUTER_PARAMETERS");
  if (!v) {
    // An unset setting is not an error: it gives no parameters, and stream then leaves the request
    // parameters alone. Other read errors stop the build.
    if (v.error().kind() == config::ConfigError::Kind::NotFound) return std::nullopt;
    return std::unexpected(config::to_error(v.error()));
  }
  provider::Json value = provider::Json::parse(v->dump());
  // Text is parsed just once more: the string "[1]" becomes an array and is refused by the object
  // check below, as is a string that holds another JSON string.
  if (value.is_string()) {
    std::string error;
    auto parsed = provider::parse_strict(value.get<std::string>(), &error);
    if (!parsed) return fail(std::move(error));
    value = std::move(*parsed);
  }
  if (!value.is_object()) return fail("OPENROUTER_PARAMETERS must be a JSON object");
  std::map<std::string, provider::Json> parameters;
  for (auto& [k, item] : value.items()) parameters.emplace(k, item);
  return parameters;
}

}  // namespace

Result<provider_registry::ProviderPtr> build_openrouter(std::optional<provider_registry::ProviderTlsSettings> tls) {
  TOVAN_TRY(auto key, provider_registry::secret_as_stored("OPENROUTER_API_KEY"));
  TOVAN_TRY(auto parameters, openrouter_parameters());
  TOVAN_TRY(auto bare, openai_compatible::bearer_client(provider_registry::text_or("OPENROUTER_HOST", "https://openrouter.ai"), std::move(key), std::move(tls)));
  TOVAN_TRY(auto client, with_openrouter_headers(std::move(bare)));
  // The function itself is handed over, not its present value, so each stream call asks for the
  // session id current at that time.
  provider_registry::ProviderPtr p = std::make_shared<OpenRouterProvider>(std::move(client), std::move(parameters),
                                                                              &session_context::current_session_id);
  return p;
}

}  // namespace tovan::openrouter
