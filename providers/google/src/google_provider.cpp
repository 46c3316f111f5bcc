/*
 * Sends chat requests to the Gemini API as retried POSTs and hands the answers back as message
 * streams; it also lists the available models. For a chat, the JSON body is built once and logged,
 * then posted, and the response is split into lines, decoded and tied to the same log entry. The
 * listing is a GET whose JSON goes to a parser that does no I/O of its own. Failures travel back
 * as error values.
 */
#include "tovan/google/google_provider.hpp"

#include <algorithm>

#include "tovan/base/try.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/openai_compatible/chat_completions_stream.hpp"
#include "tovan/openai_compatible/openai_compatible_provider.hpp"
#include "tovan/wire_formats/google.hpp"
#include "tovan/provider/request_log.hpp"
#include "tovan/provider/retry.hpp"

namespace tovan::google {

using provider::MessageStreamPtr;
using provider::ProviderError;
namespace fg = wire_formats::google;

namespace {

// Makes a single attempt; the retry in stream calls it anew each time. It holds pointers, so the
// client, config and body must outlive the returned task.
Task<ProviderResult<http::HttpResponse>> post_once(const http::ApiClient* client, const ModelConfig* config,
                                                   const Json* body) {
  co_return co_await openai_compatible::post_json(*client, stream_path(config->model_name), *config, *body);
}

}  // namespace

std::string stream_path(std::string_view model) {
  // With alt=sse the API answers in server-sent events, which arrive line by line; without it the
  // chunks come as one JSON array.
  return "v1beta/models/" + std::string(model) + ":streamGenerateContent?alt=sse";
}

ProviderResult<std::vector<std::string>> model_names_from(const Json& body) {
  const Json* models = nullptr;
  if (body.is_object()) {
    if (auto it = body.find("models"); it != body.end() && it->is_array()) models = &*it;
  }
  if (models == nullptr) {
    return std::unexpected(ProviderError::request_failed("Missing 'models' array in Google models response"));
  }
  std::vector<std::string> names;
  for (const auto& m : *models) {
    // An entry that is no object, or has no string name, is skipped so that one odd entry does not
    // lose the whole listing.
    if (!m.is_object()) continue;
    auto name = m.find("name");
    if (name == m.end() || !name->is_string()) continue;
    const auto& full = name->get_ref<const std::string&>();
    const auto slash = full.rfind('/');
    // Keeps what follows the last slash: "models/gemini-2.5-pro" becomes "gemini-2.5-pro".
    // stream_path puts "models/" in front itself, so the short form is the one it needs.
    // Duplicates stay.
    names.push_back(slash == std::string::npos ? full : full.substr(slash + 1));
  }
  std::sort(names.begin(), names.end());
  return names;
}

Task<ProviderResult<MessageStreamPtr>> GoogleProvider::stream(const ModelConfig& config, std::string system,
                                                              std::vector<conversation::Message> messages,
                                                              std::vector<provider::ToolDefinition> tools) {
  auto body = fg::create_request(config, system, messages, tools, thinking_budget_);
  if (!body) co_return std::unexpected(ProviderError::execution_error(body.error()));
  auto log = provider::RequestLog::start(config, *body);
  if (!log) co_return std::unexpected(ProviderError::execution_error(log.error()));
  // The retry lambda copies these pointers. The body lives in this coroutine's frame, but the
  // client belongs to the provider and the config to the caller, so both must stay alive until the
  // task finishes.
  const http::ApiClient* c = &client_;
  const ModelConfig* m = &config;
  const Json* j = &*body;
  auto response = co_await provider::with_retry(this, retry_config(), [c, m, j] { return post_once(c, m, j); });
  if (!response) co_return std::unexpected(log->failed(std::move(response.error())));
  auto lines = openai_compatible::body_lines(std::move(*response));
  // The log moves into the returned stream because the answer is still to be read when this
  // coroutine ends.
  co_return openai_compatible::logged_stream(fg::response_to_streaming_message(std::move(lines)), std::move(*log));
}

Task<ProviderResult<std::vector<std::string>>> GoogleProvider::fetch_supported_models() {
  TOVAN_CO_TRY(auto response, co_await client_.api_get(client_.request("v1beta/models")));
  TOVAN_CO_TRY(auto body, co_await http::handle_json_response(std::move(response)));
  co_return model_names_from(body);
}

}  // namespace tovan::google
