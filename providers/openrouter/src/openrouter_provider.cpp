/*
 * Sends a turn as a streamed chat-completions request and reads the model catalogue. stream merges
 * the configured parameters into a copy of the model config, has the body built and adjusted,
 * opens a log and sends the body through post, which runs attempt under the shared retry. The
 * response and its log then move together into the returned stream. fetch_model_capabilities is a
 * separate path that parses the catalogue answer and leaves the filtering to catalogue_ids, which
 * uses no provider state.
 */
#include "tovan/openrouter/openrouter_provider.hpp"

#include <algorithm>

#include "tovan/base/try.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/openai_compatible/chat_completions_stream.hpp"
#include "tovan/openai_compatible/openai_compatible_provider.hpp"
#include "tovan/openrouter_format/request_adjustments.hpp"
#include "tovan/wire_formats/openai.hpp"
#include "tovan/provider/request_log.hpp"
#include "tovan/provider/retry.hpp"

namespace tovan::openrouter {

using provider::MessageStreamPtr;
using provider::ProviderError;
using provider::ProviderErrorKind;
namespace fo = wire_formats::openai;

namespace {

// A free coroutine keeps its own copies of these pointers in its frame. A capturing lambda that
// was itself a coroutine would read its captures through the lambda object, which may be gone on
// resume.
Task<ProviderResult<http::HttpResponse>> attempt(const http::ApiClient* client, const ModelConfig* config,
                                                 const Json* body) {
  co_return co_await openai_compatible::post_json(*client, "api/v1/chat/completions", *config, *body);
}

}  // namespace

Task<ProviderResult<http::HttpResponse>> OpenRouterProvider::post(const ModelConfig& config, const Json& body) {
  // The pointers stay valid across retries because stream awaits this task while its own config
  // and body are still alive.
  const http::ApiClient* c = &client_;
  const ModelConfig* m = &config;
  const Json* b = &body;
  co_return co_await provider::with_retry(this, retry_config(), [c, m, b] { return attempt(c, m, b); });
}

Task<ProviderResult<MessageStreamPtr>> OpenRouterProvider::stream(const ModelConfig& given, std::string system,
                                                                  std::vector<conversation::Message> messages,
                                                                  std::vector<provider::ToolDefinition> tools) {
  std::string session_id;
  if (session_id_) session_id = session_id_().value_or("");
  // The merge below changes only this copy, so the caller's config keeps its own values.
  ModelConfig config = given;
  if (parameters_) {
    // Parameters that are missing or not an object are replaced by an empty object, since they are
    // indexed by key next. Configured values win: a top_p of 0.9 in the config and 0.5 here sends
    // 0.5.
    if (!config.request_params || !config.request_params->is_object()) config.request_params = Json::object();
    for (const auto& [k, v] : *parameters_) (*config.request_params)[k] = v;
  }
  fo::FormatOptions options;
  options.supports_vision = config.supports_vision == true;
  auto built = fo::create_request(config, system, messages, tools, true, options);
  if (!built) co_return std::unexpected(ProviderError::execution_error(built.error()));
  Json body = std::move(*built);
  const bool reasoning_off = openrouter_format::adjust_request(body, config, session_id, messages);

  auto log = provider::RequestLog::start(config, body);
  if (!log) co_return std::unexpected(ProviderError::execution_error(log.error()));
  auto response = co_await post(config, body);
  // The second try needs all of this: reasoning was switched off by the adjustment, the request
  // itself failed, and the error text says reasoning is mandatory. It happens at most once, as a
  // second failure falls through to the check below.
  if (!response && reasoning_off && response.error().kind == ProviderErrorKind::RequestFailed &&
      response.error().details.find("Reasoning is mandatory") != std::string::npos) {
    (void)log->error(response.error().display());
    *log = {};
    // The whole object is replaced, so "enabled": false does not remain beside the effort.
    body["reasoning"] = Json{{"effort", "low"}};
    log = provider::RequestLog::start(config, body);
    if (!log) co_return std::unexpected(ProviderError::execution_error(log.error()));
    response = co_await post(config, body);
  }
  if (!response) co_return std::unexpected(log->failed(std::move(response.error())));
  co_return openai_compatible::chat_completions_stream(std::move(*response), std::move(*log));
}

ProviderResult<std::vector<std::string>> catalogue_ids(const Json& body, bool all) {
  if (body.is_object()) {
    // An "error" key is looked at first and wins even when "data" is present too. A message that
    // is missing or not a string reads as "unknown error".
    if (auto err = body.find("error"); err != body.end()) {
      const bool text = err->is_object() && err->contains("message") && (*err)["message"].is_string();
      return std::unexpected(ProviderError::request_failed(
          "OpenRouter API returned an error: " + (text ? (*err)["message"].get<std::string>() : std::string("unknown error"))));
    }
    if (auto data = body.find("data"); data != body.end() && data->is_array()) {
      std::vector<std::string> ids;
      for (const auto& e : *data) {
        // An entry without a string id is skipped and does not spoil the rest of the list.
        if (!e.is_object() || !e.contains("id") || !e["id"].is_string()) continue;
        bool pass = all;
        if (!pass) {
          auto params = e.find("supported_parameters");
          // Tool support needs an array holding the exact string "tools"; a bare string "tools"
          // does not count.
          pass = params != e.end() && params->is_array() &&
                 std::find(params->begin(), params->end(), Json("tools")) != params->end();
        }
        if (pass) ids.push_back(e["id"].get<std::string>());
      }
      // Sorting both kinds of list the same way keeps the tool-capable ids in the order they have
      // in the full list. Repeated ids are kept.
      std::stable_sort(ids.begin(), ids.end());
      return ids;
    }
  }
  return std::unexpected(ProviderError::usage_error("Missing data field in JSON response"));
}

Task<ProviderResult<std::vector<std::string>>> OpenRouterProvider::fetch_model_capabilities(bool allow_no_tools) {
  http::ApiRequest request = client_.request("api/v1/models");
  auto response = co_await client_.api_get(std::move(request));
  if (!response) {
    co_return std::unexpected(
        ProviderError::request_failed("Failed to fetch models from OpenRouter API: " + response.error().details));
  }
  TOVAN_CO_TRY(auto text, co_await http::read_body_limited(*response, http::kMaxResponseBodyBytes));
  std::string error;
  auto json = provider::parse_strict(text, &error);
  if (!json) {
    co_return std::unexpected(ProviderError::request_failed("Failed to parse OpenRouter API response as JSON: " + error));
  }
  co_return catalogue_ids(*json, allow_no_tools);
}

}  // namespace tovan::openrouter
