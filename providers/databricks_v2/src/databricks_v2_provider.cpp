/*
 * Picks one of three wire formats from the model name and streams the reply through the matching
 * gateway path. stream handles chat completions itself and hands the Responses and Anthropic cases
 * to helpers, together with this provider. create gives the token source and the settings the same
 * token cache, so once refresh_credentials has emptied it, the next header request in token mode
 * has to look the token up again. Separately, catalog_model_name turns a catalog entry into a
 * model name or drops it.
 */
#include "tovan/databricks_v2/databricks_v2_provider.hpp"

#include "anthropic_style.hpp"

#include <algorithm>

#include "tovan/base/try.hpp"
#include "tovan/openai_compatible/chat_completions_stream.hpp"
#include "tovan/openai_compatible/openai_compatible_provider.hpp"
#include "tovan/openai_compatible/responses_request.hpp"
#include "tovan/wire_formats/openai.hpp"
#include "tovan/wire_formats/openai_responses_request.hpp"
#include "tovan/wire_formats/openai_stream.hpp"
#include "tovan/provider/model_names.hpp"
#include "tovan/provider/request_log.hpp"
#include "tovan/provider/retry.hpp"

namespace tovan::databricks_v2 {

using provider::MessageStreamPtr;
using provider::ProviderError;
namespace fo = wire_formats::openai;

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// outside ASCII can be where char is signed.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Task<ProviderResult<http::HttpResponse>> attempt(const http::ApiClient* client, const ModelConfig* config,
                                                 const Json* body) {
  co_return co_await openai_compatible::post_json(*client, "ai-gateway/mlflow/v1/chat/completions", *config, *body);
}

}  // namespace

bool is_unity_catalog_name(std::string_view name) {
  const auto a = name.find('.');
  if (a == std::string_view::npos) return false;
  const auto b = name.find('.', a + 1);
  if (b == std::string_view::npos) return false;
  // For "main.default.model", a is 4 and b is 12, so each part has text. "a..b" fails because b
  // equals a + 1. Later dots belong to the third part, so "a.b.c.d" passes.
  return a > 0 && b > a + 1 && b + 1 < name.size();
}

ApiStyle api_style_for_model(std::string_view model) {
  const bool uc = is_unity_catalog_name(model);
  std::string_view tested = model;
  // Only the text after the last dot is tested, so words in the catalog or schema name cannot
  // change the style: "main.gpt-5.llama" is tested as "llama".
  if (uc) tested = model.substr(model.rfind('.') + 1);
  const std::string base = lower(provider::split_effort_suffix(tested).base);
  if (fo::is_openai_reasoning_model(base) || base.find("gpt-5") != std::string::npos) return ApiStyle::Responses;
  // Three-part names never reach the Anthropic check below: "main.default.claude" gives
  // ChatCompletions, while plain "claude" gives Anthropic.
  if (uc || base.find("gpt5") != std::string::npos) {
    return base.find("gpt5") != std::string::npos ? ApiStyle::Responses : ApiStyle::ChatCompletions;
  }
  return base.find("claude") != std::string::npos ? ApiStyle::Anthropic : ApiStyle::ChatCompletions;
}

bool looks_like_chat_model(std::string_view name) {
  const std::string l = lower(name);
  if (l.find("embedding") != std::string::npos) return false;
  std::string token;
  // Whole tokens are compared, not substrings: "gte-large" is rejected at the dash, while "gtest"
  // is kept.
  auto bad = [&] { return token == "gte" || token == "bge"; };
  for (char c : l) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      token += c;
    } else {
      if (bad()) return false;
      token.clear();
    }
  }
  // The last token has no separator after it, so a name such as "my-bge" is caught only here.
  return !bad();
}

std::optional<std::string> catalog_model_name(const Json& entry, const CatalogSource& source) {
  if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) return std::nullopt;
  std::string name = entry["name"].get<std::string>();
  if (!source.name_prefix) {
    if (!looks_like_chat_model(name) || name.empty()) return std::nullopt;
    return name;
  }
  if (!name.starts_with(*source.name_prefix)) return std::nullopt;
  std::string candidate = name.substr(source.name_prefix->size());
  bool keep = false;
  // When supported_api_types is present it alone decides, and a value that is not an array keeps
  // nothing. The name is judged only when the key is absent.
  if (auto types = entry.find("supported_api_types"); types != entry.end()) {
    if (types->is_array()) {
      for (const auto& t : *types) {
        if (!t.is_string()) continue;
        const std::string l = lower(t.get<std::string>());
        if (l == "mlflow/v1/chat/completions" || l == "chat") keep = true;
      }
    }
  } else {
    // Judging the last part alone keeps a schema name from rejecting a model:
    // "main.embedding.chat" is tested as "chat".
    const auto dot = candidate.rfind('.');
    keep = looks_like_chat_model(dot == std::string::npos ? candidate : candidate.substr(dot + 1));
  }
  if (!keep || candidate.empty()) return std::nullopt;
  return candidate;
}

std::expected<DatabricksV2Provider, std::string> DatabricksV2Provider::create(DatabricksV2Settings settings,
                                                                              databricks_auth::OAuthFlow oauth_flow,
                                                                              databricks_auth::TokenReader token_reader,
                                                                              std::optional<http::TlsConfig> tls) {
  if (!settings.token_cache) {
    const auto* t = std::get_if<databricks_auth::TokenAuth>(&settings.auth);
    settings.token_cache =
        std::make_shared<databricks_auth::TokenCache>(t != nullptr ? std::optional<std::string>(t->token) : std::nullopt);
  }
  // auth and token_cache are copied because settings is still needed for the host, the hook and
  // the final move. Copying the pointer leaves both sides on one cache.
  auto source = std::make_shared<databricks_auth::DatabricksTokenSource>(settings.auth, settings.token_cache,
                                                                         std::move(oauth_flow), std::move(token_reader));
  TOVAN_TRY(auto client, http::ApiClient::create(settings.host, http::HeaderProvider{std::move(source)}, std::chrono::seconds(600),
                                                 std::move(tls)));
  if (settings.request_hook) client = std::move(client).with_auth_provider(settings.request_hook);
  return DatabricksV2Provider(std::move(client), std::move(settings));
}

Task<ProviderResult<>> DatabricksV2Provider::refresh_credentials() {
  // The secrets are invalidated before the cache is emptied. In the other order, a header request
  // in between could read the old secret and cache it again.
  if (settings_.secrets_invalidator) settings_.secrets_invalidator();
  if (settings_.token_cache) settings_.token_cache->set(std::nullopt);
  co_return ProviderResult<>{};
}

Task<ProviderResult<MessageStreamPtr>> DatabricksV2Provider::stream(const ModelConfig& config, std::string system,
                                                                    std::vector<conversation::Message> messages,
                                                                    std::vector<provider::ToolDefinition> tools) {
  if (api_style_for_model(config.model_name) == ApiStyle::Responses) {
    auto built_responses = wire_formats::openai_responses::create_responses_request(config, system, messages, tools);
    if (!built_responses) co_return std::unexpected(ProviderError::execution_error(built_responses.error()));
    Json responses_body = std::move(*built_responses);
    responses_body["stream"] = true;
    const std::string responses_path = "ai-gateway/openai/v1/responses";
    co_return co_await openai_compatible::send_responses_request(*this, client_, responses_path, config,
                                                                 std::move(responses_body));
  }
  if (api_style_for_model(config.model_name) == ApiStyle::Anthropic) {
    co_return co_await anthropic_style_stream(this, &client_, &config, std::move(system), std::move(messages),
                                              std::move(tools));
  }
  const bool uc = is_unity_catalog_name(config.model_name);
  ModelConfig copy = config;
  // create_request sees this fixed name, so nothing in it can react to words in the three-part
  // name. The real name is put back into the body before it is logged and sent.
  if (uc) copy.model_name = "model-service";
  fo::FormatOptions options;
  options.supports_vision = config.supports_vision == true;
  auto built = fo::create_request(copy, system, messages, tools, true, options);
  if (!built) co_return std::unexpected(ProviderError::execution_error(built.error()));
  Json body = std::move(*built);
  if (uc) body["model"] = config.model_name;
  // Applies only when create_request set no "max_tokens": the configured limit is used, or 4096 if
  // there is none.
  if (!body.contains("max_tokens")) body["max_tokens"] = config.max_tokens.value_or(4096);

  auto log = provider::RequestLog::start(config, body);
  if (!log) co_return std::unexpected(ProviderError::execution_error(log.error()));
  const http::ApiClient* c = &client_;
  // config is a reference, so the caller's object must outlive this task; each attempt reads it
  // again through m.
  const ModelConfig* m = &config;
  const Json* b = &body;
  auto response = co_await provider::with_retry(this, retry_config(), [c, m, b] { return attempt(c, m, b); });
  if (!response) co_return std::unexpected(log->failed(std::move(response.error())));
  // From here the log belongs to the returned stream, so this function records nothing more.
  co_return openai_compatible::chat_completions_stream(std::move(*response), std::move(*log));
}

}  // namespace tovan::databricks_v2
