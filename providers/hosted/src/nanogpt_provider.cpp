/*
 * Decides once, at creation, which NanoGPT root a key belongs to, then chats and lists models
 * through that root. create() sends a usage request with a temporary client and builds the lasting
 * client from the answer. Later calls use paths relative to the bound root, so they need not know
 * which one was chosen. A subscription that starts or ends afterwards is noticed only by a newly
 * created provider.
 */
#include "tovan/hosted/nanogpt_provider.hpp"

#include <algorithm>

#include "tovan/async/task.hpp"
#include "tovan/base/try.hpp"
#include "tovan/hosted/log_target.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/openai_compatible/openai_compatible_provider.hpp"
#include "tovan/provider/log_sink.hpp"

namespace tovan::hosted {
namespace {

using provider::Json;
using provider::ProviderError;
using provider::ProviderResult;
using async::Task;

// Lets create() append paths that begin with a slash without doubling it.
std::string trimmed_host(std::string host) {
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

// The JSON parser's own message for a body that does not parse.
std::string parse_error_text(const std::string& text) {
  // Parses a second time, now with exceptions, because the non-throwing parse in
  // fetch_supported_models yields only a discarded value and no reason.
  try {
    [[maybe_unused]] auto strict = Json::parse(text);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "expected a JSON value";
}

}  // namespace

std::expected<http::ApiClient, std::string> nanogpt_client(std::string root, std::string key,
                                                           std::optional<http::TlsConfig> tls) {
  TOVAN_TRY(auto client, http::ApiClient::create(std::move(root), http::BearerToken{std::move(key)}, std::chrono::seconds(600),
                                        std::move(tls)));
  // Consumes the client and passes on the result of with_header, so a refused header reaches the
  // caller as the error of this function.
  return std::move(client).with_header("x-client", "tovan");
}

bool nanogpt_subscription_active(std::string_view body) {
  // Parses without exceptions: text that is not JSON comes back discarded and reads as no
  // subscription. The string "true" or the number 1 does not count as active either.
  auto json = Json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return false;
  auto active = json.find("active");
  return active != json.end() && active->is_boolean() && active->get<bool>();
}

ProviderResult<std::vector<std::string>> nanogpt_tool_models(const Json& body) {
  if (body.is_object()) {
    // Looked at before "data", so a body that has both is an error. The member's mere presence
    // decides; its message is used only when it is a string inside an object, else the text stays
    // "unknown error".
    if (auto err = body.find("error"); err != body.end()) {
      std::string message = "unknown error";
      if (err->is_object()) {
        if (auto m = err->find("message"); m != err->end() && m->is_string()) message = m->get<std::string>();
      }
      return std::unexpected(ProviderError::request_failed("NanoGPT API returned an error: " + message));
    }
    if (auto data = body.find("data"); data != body.end() && data->is_array()) {
      std::vector<std::string> ids;
      for (const auto& e : *data) {
        if (!e.is_object()) continue;
        auto id = e.find("id");
        auto caps = e.find("capabilities");
        // An entry without a string id or a capabilities object is skipped, not reported. If no
        // entry passes, the result is an empty list and not an error.
        if (id == e.end() || !id->is_string() || caps == e.end() || !caps->is_object()) continue;
        auto tools = caps->find("tool_calling");
        if (tools != caps->end() && tools->is_boolean() && tools->get<bool>()) ids.push_back(id->get<std::string>());
      }
      std::stable_sort(ids.begin(), ids.end());
      return ids;
    }
  }
  return std::unexpected(ProviderError::request_failed("Missing 'data' field in JSON response"));
}

Task<std::expected<std::shared_ptr<NanoGptProvider>, std::string>> NanoGptProvider::create(
    std::string host, std::string key, std::optional<http::TlsConfig> tls,
    std::shared_ptr<const http::RequestDecorator> session_header) {
  const std::string base = trimmed_host(std::move(host));
  // Any failure of the check means pay-as-you-go; it never fails construction.
  bool active = false;
  // key and tls are copied here, since the lasting client below needs them again.
  if (auto check = nanogpt_client(base + "/api/subscription/v1", key, tls)) {
    auto response = co_await check->api_get(check->request("usage"));
    if (response) {
      auto text = co_await http::read_body_limited(*response, http::kMaxResponseBodyBytes);
      // The HTTP status is not checked. An error answer counts as inactive unless its body is an
      // object with "active" set to true.
      active = text && nanogpt_subscription_active(*text);
    }
  }
  std::string root;
  if (active) {
    provider::log_event(provider::LogLevel::Debug, kNanoGptLogTarget, "NanoGPT subscription active, using subscription endpoint");
    root = base + "/api/subscription/v1";
  } else {
    provider::log_event(provider::LogLevel::Debug, kNanoGptLogTarget, "NanoGPT using pay-as-you-go endpoint");
    root = base + "/api/v1";
  }
  // Unlike the check above, a failure here does fail the creation, as there is no other client to
  // fall back to.
  TOVAN_CO_TRY(auto client, nanogpt_client(std::move(root), std::move(key), std::move(tls)));
  // A null decorator is allowed and leaves the client without a session header.
  http::ApiClient bound = session_header ? std::move(client).with_auth_provider(std::move(session_header))
                                         : std::move(client);
  co_return std::make_shared<NanoGptProvider>(std::move(bound));
}

Task<ProviderResult<provider::MessageStreamPtr>> NanoGptProvider::stream(const provider::ModelConfig& config,
                                                                         std::string system,
                                                                         std::vector<conversation::Message> messages,
                                                                         std::vector<provider::ToolDefinition> tools) {
  // The last argument asks for a streaming body and must agree with the one given to
  // send_chat_request below.
  TOVAN_CO_TRY(auto built, openai_compatible::chat_request_body(config, system, messages, tools, true));
  Json body = std::move(built);
  co_return co_await openai_compatible::send_chat_request(*this, client_, "chat/completions", config, std::move(body),
                                                          true);
}

Task<ProviderResult<std::vector<std::string>>> NanoGptProvider::fetch_supported_models() {
  // nanogpt_tool_models reads "capabilities" from this detailed listing and drops entries that
  // lack it.
  auto response = co_await client_.api_get(client_.request("models?detailed=true"));
  if (!response) {
    co_return std::unexpected(
        ProviderError::request_failed("Failed to fetch models from NanoGPT API: " + response.error().display()));
  }
  // The status is not looked at: the body says what happened.
  auto text = co_await http::read_body_limited(*response, http::kMaxResponseBodyBytes);
  if (!text) {
    co_return std::unexpected(
        ProviderError::request_failed("Failed to fetch models from NanoGPT API: " + text.error().display()));
  }
  auto json = Json::parse(*text, nullptr, false);
  if (json.is_discarded()) {
    co_return std::unexpected(ProviderError::request_failed("Failed to parse NanoGPT models API response as JSON: " +
                                                            parse_error_text(*text)));
  }
  co_return nanogpt_tool_models(json);
}

}  // namespace tovan::hosted
