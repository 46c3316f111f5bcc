/*
 * Sends chat requests to an Ollama server, works out a model's context limit and lists the models.
 * A chat body is built, adjusted, logged and posted with retries; the response and its log then
 * move on into stream_ollama_response. Listings go through list_tag_models, with the declared
 * models as a replacement or a fallback. The client and the settings are read here and never
 * changed.
 */
#include "tovan/ollama/ollama_provider.hpp"

#include <map>

#include <fmt/format.h>

#include "tovan/http/http_status.hpp"
#include "tovan/ollama/log_target.hpp"
#include "tovan/ollama/ollama_stream.hpp"
#include "tovan/openai_compatible/openai_compatible_provider.hpp"
#include "tovan/wire_formats/openai.hpp"
#include "tovan/provider/log_sink.hpp"
#include "tovan/provider/model_info.hpp"
#include "tovan/provider/request_log.hpp"
#include "tovan/provider/retry.hpp"

namespace tovan::ollama {

using provider::MessageStreamPtr;
using provider::ProviderError;
using provider::ProviderErrorKind;
namespace fo = wire_formats::openai;

namespace {

constexpr std::string_view kChatPath = "v1/chat/completions";

// One try of the post, started afresh for each retry with the same body. It takes pointers, so
// what they point to must outlive the try; the waiting frame of stream() sees to that.
Task<ProviderResult<http::HttpResponse>> attempt(const http::ApiClient* client, const ModelConfig* config,
                                                 const Json* body) {
  co_return co_await openai_compatible::post_json(*client, std::string(kChatPath), *config, *body);
}

}  // namespace

Task<ProviderResult<MessageStreamPtr>> OllamaProvider::stream(const ModelConfig& config, std::string system,
                                                              std::vector<conversation::Message> messages,
                                                              std::vector<provider::ToolDefinition> tools) {
  fo::FormatOptions options;
  options.include_reasoning = true;
  options.supports_vision = config.supports_vision == true;
  auto built = fo::create_request(config, system, messages, tools, true, options);
  if (!built) co_return std::unexpected(ProviderError::execution_error(built.error()));
  Json body = std::move(*built);
  // The body is adjusted before the log starts, so the log records what is really sent.
  adjust_request_body(body, settings_);

  auto log = provider::RequestLog::start(config, body);
  if (!log) co_return std::unexpected(ProviderError::execution_error(log.error()));
  const http::ApiClient* c = &client_;
  // `config` is a reference kept across a suspension: the caller's object must live until this
  // task ends. The body lives in this coroutine's own frame.
  const ModelConfig* m = &config;
  const Json* b = &body;
  // Retries cover getting a response. Once the stream is handed out, an error while reading it
  // reaches the reader and the request is not posted again.
  auto response = co_await provider::with_retry(this, retry_config(), [c, m, b] { return attempt(c, m, b); });
  // The log takes the error, and what it gives back is returned to the caller.
  if (!response) co_return std::unexpected(log->failed(std::move(response.error())));
  co_return stream_ollama_response(std::move(*response), std::move(*log), settings_.stream_timeout_secs);
}

// The closest source wins: the caller's value, the declared model's limit, the configured input
// limit, the catalog, then the default. With an input limit of 4096 and no closer match, the
// answer is 4096 even if the catalog names a larger window.
Task<std::uint64_t> OllamaProvider::fetch_context_limit(std::string model, std::optional<std::uint64_t> known) {
  if (known) co_return *known;
  std::map<std::string, std::uint64_t> limits;
  if (settings_.known_models) {
    for (const auto& m : *settings_.known_models) {
      // A zero limit counts as unknown and lets the later sources answer. If a name is declared
      // twice, the last usable limit stays.
      if (m.context_limit && *m.context_limit > 0) limits[m.name] = *m.context_limit;
    }
  }
  if (auto limit = provider::limit_for_model(limits, model)) co_return *limit;
  if (settings_.input_limit && *settings_.input_limit > 0) co_return *settings_.input_limit;
  if (auto record = provider::canonical_catalog().lookup_canonical_model(settings_.name, model);
      record && record->context_limit) {
    co_return *record->context_limit;
  }
  co_return provider::kDefaultContextLimit;
}

Task<ProviderResult<std::vector<std::string>>> OllamaProvider::fetch_supported_models() {
  if (!settings_.known_models) co_return co_await fetch_tags();
  auto names_of_known = [this] {
    std::vector<std::string> names;
    for (const auto& m : *settings_.known_models) names.push_back(m.name);
    return names;
  };
  // An unset flag is not equal to false, so a declared list without the flag still asks the server
  // first.
  if (settings_.dynamic_models == false) co_return names_of_known();
  auto listed = co_await fetch_tags();
  // A server without the route is the one failure that falls back to the declared list. A refused
  // connection or a 500 is returned as it is, so that a broken server does not look like a working
  // one.
  if (listed || listed.error().kind != ProviderErrorKind::EndpointNotFound) co_return listed;
  provider::log_event(provider::LogLevel::Debug, kLogTarget,
                      fmt::format("Models endpoint not implemented for provider '{}' ({}), using predefined list",
                                  settings_.name, listed.error().display()));
  co_return names_of_known();
}

// The client is held by reference and must outlive the task. Each failure comes back as an error
// value with its own text.
Task<ProviderResult<std::vector<std::string>>> list_tag_models(const http::ApiClient& client) {
  auto response = co_await client.api_get(client.request("api/tags"));
  if (!response) {
    co_return std::unexpected(ProviderError::request_failed("Failed to fetch models: " + response.error().details));
  }
  // This must come before the general status check, which would turn a 404 into a plain failed
  // request and so switch off the fallback in fetch_supported_models.
  if (response->status == 404) {
    co_return std::unexpected(ProviderError::endpoint_not_found("Ollama models endpoint not found"));
  }
  if (response->status < 200 || response->status > 299) {
    co_return std::unexpected(
        ProviderError::request_failed("Failed to fetch models: HTTP " + http::status_text(response->status)));
  }
  // The read is bounded, so an oversized answer cannot fill the memory.
  auto text = co_await http::read_body_limited(*response, http::kMaxResponseBodyBytes);
  if (!text) co_return std::unexpected(ProviderError::request_failed("Failed to fetch models: " + text.error().details));
  std::string reason;
  auto parsed = provider::parse_strict(*text, &reason);
  if (!parsed) co_return std::unexpected(ProviderError::request_failed("Failed to parse response: " + reason));
  co_return tag_names(*parsed);
}

Task<ProviderResult<std::vector<std::string>>> OllamaProvider::fetch_tags() const {
  co_return co_await list_tag_models(client_);
}

}  // namespace tovan::ollama
