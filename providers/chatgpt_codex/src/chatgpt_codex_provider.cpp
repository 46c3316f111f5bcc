/*
 * Turns conversations into Responses requests and sends them with a bearer token that is checked
 * anew on each attempt. stream builds the body, starts the request log and calls send_request,
 * whose retry loop runs attempt; attempt first asks ChatGptAuthManager for a token, which may mean
 * a file read, a refresh or a whole browser sign-in. The token file is the link between calls:
 * get_valid_token and configure_oauth both rewrite it, and nothing here keeps tokens in memory
 * between requests. The sign-in lock and the key cache come from the shared auth_state.
 */
#include "tovan/chatgpt_codex/chatgpt_codex_provider.hpp"

#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include "tovan/chatgpt_codex/log_target.hpp"
#include "tovan/config/config.hpp"
#include "tovan/http/form_encoding.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/log/log.hpp"
#include "tovan/openai_compatible/responses_stream.hpp"
#include "tovan/provider/request_log.hpp"
#include "tovan/provider/retry.hpp"

namespace tovan::chatgpt_codex {
namespace {

using conversation::Message;
using provider::ProviderError;
using provider::ThinkingEffort;

// Closes the run of parts collected so far as one message item, or does nothing when there are
// none, so no message with empty content is sent. parts comes back as a fresh empty array, which
// lets the caller go on collecting in the same variable.
void push_message_item(Json& input, const char* role, Json& parts) {
  if (parts.empty()) return;
  Json item = Json::object();
  item["role"] = role;
  item["content"] = std::move(parts);
  input.push_back(std::move(item));
  parts = Json::array();
}

// A failed tool becomes "Error: " plus its message, so the model is told of the failure in the
// same field as a result. Otherwise the text items are joined by line breaks and items of other
// kinds are dropped.
std::string tool_output(const conversation::ToolResponse& response) {
  if (!response.tool_result) return "Error: " + response.tool_result.error().message;
  std::string out;
  // A flag rather than a test for empty out, so that an empty first text still counts as a line:
  // "" and "a" give "\na".
  bool first = true;
  for (const auto& item : response.tool_result->content) {
    if (const auto* text = std::get_if<conversation::TextContent>(&item)) {
      if (!first) out += '\n';
      out += text->text;
      first = false;
    }
  }
  return out;
}

SystemTime now() { return std::chrono::time_point_cast<SystemTime::duration>(std::chrono::system_clock::now()); }

// The limit is 100 years of 365.25 days either way, which keeps the sum within the clock's range
// whatever number the server sends. A negative lifetime gives a time in the past, so the next
// get_valid_token refreshes at once.
SystemTime after(std::int64_t seconds) {
  const auto clamped = std::clamp<std::int64_t>(seconds, -3'155'760'000, 3'155'760'000);
  return now() + std::chrono::seconds(clamped);
}

// One try of a request, from token to checked response. It takes pointers, which the coroutine
// copies into its frame, so the objects behind them must outlive the await; send_request sees to
// that by awaiting the retries itself. Having no token is reported as an authentication error, a
// header that cannot be built as an execution error.
Task<ProviderResult<http::HttpResponse>> attempt(const ChatGptAuthManager* auth, const http::ApiClient* client,
                                                 const Json* body) {
  auto tokens = co_await auth->get_valid_token();
  if (!tokens) co_return std::unexpected(ProviderError::authentication(tokens.error().message()));
  http::ApiRequest request = client->request("responses").with_deadline();
  auto with_auth = std::move(request).header("Authorization", "Bearer " + tokens->access_token);
  if (!with_auth) co_return std::unexpected(ProviderError::execution_error(with_auth.error()));
  request = std::move(*with_auth);
  if (tokens->account_id) {
    // Refuses control characters other than tab, and DEL, before the id becomes a header value.
    // The unsigned type matters: where plain char is signed, bytes from 128 up would be negative
    // and count as below 32.
    for (unsigned char c : *tokens->account_id) {
      if ((c < 32 && c != '\t') || c == 127) co_return std::unexpected(ProviderError::execution_error("failed to parse header value"));
    }
    auto with_account = std::move(request).header("chatgpt-account-id", *tokens->account_id);
    if (!with_account) co_return std::unexpected(ProviderError::execution_error("failed to parse header value"));
    request = std::move(*with_account);
  }
  TOVAN_CO_TRY(auto response, co_await client->api_post(std::move(request), *body));
  co_return co_await http::handle_response(std::move(response));
}

}  // namespace

std::string api_base_url() { return configured_base_url("CHATGPT_CODEX_API_BASE", kDefaultApiBase); }

// The effort words each model accepts. Every list, the one for unknown models included, holds
// "medium", and choose_reasoning_effort relies on that when it falls back to it; keep it there
// when adding a model.
std::vector<std::string> supported_reasoning_efforts(std::string_view model) {
  if (model == "gpt-5.6-sol" || model == "gpt-5.6-terra" || model == "gpt-5.6-luna" || model == "gpt-5.6") {
    return {"none", "low", "medium", "high", "xhigh"};
  }
  if (model == "gpt-5.5" || model == "gpt-5.4") return {"low", "medium", "high", "xhigh"};
  return {"medium", "high"};
}

// A thinking level in the model's configuration wins; the CHATGPT_CODEX_REASONING_EFFORT setting
// is read only when there is none. A word the model does not accept is replaced with a warning if
// it came from the setting, and silently by the nearest candidate if it came from the level.
std::optional<std::string> choose_reasoning_effort(const ModelConfig& config) {
  const auto accepted = supported_reasoning_efforts(config.model_name);
  auto accepts = [&](std::string_view w) { return std::find(accepted.begin(), accepted.end(), w) != accepted.end(); };
  const auto level = config.thinking_effort();
  if (!level) {
    auto setting = config::Config::global().get_param<std::string>("CHATGPT_CODEX_REASONING_EFFORT");
    const std::string word = setting ? *setting : "medium";
    if (accepts(word)) return word;
    log::warn(kLogTarget, fmt::format("Invalid CHATGPT_CODEX_REASONING_EFFORT '{}' for model '{}', using 'medium'", word,
                                   config.model_name));
    return std::string("medium");
  }
  if (*level == ThinkingEffort::Off) return std::string(accepts("none") ? "none" : "low");
  // Words in order of preference for the level; the first one the model accepts is taken. Low on
  // gpt-5.5 gives "low", while on an unlisted model, which takes only medium and high, it gives
  // "medium".
  std::vector<std::string_view> candidates;
  switch (*level) {
    case ThinkingEffort::Low: candidates = {"low", "medium", "high", "xhigh"}; break;
    case ThinkingEffort::Medium: candidates = {"medium", "high", "low", "xhigh"}; break;
    case ThinkingEffort::High: candidates = {"high", "medium", "xhigh", "low"}; break;
    default: candidates = {"xhigh", "high", "medium", "low"}; break;
  }
  for (auto c : candidates) {
    if (accepts(c)) return std::string(c);
  }
  return std::nullopt;
}

// Flattens the messages into one input list in which tool calls and tool outputs are items of
// their own beside the messages. Text and images gather in parts until a tool item or the end of
// the message, so one message can yield several items. Content of other kinds is left out.
Result<Json> create_codex_request(const ModelConfig& config, const std::string& system,
                                  const std::vector<Message>& messages,
                                  const std::vector<provider::ToolDefinition>& tools) {
  Json input = Json::array();
  for (const auto& message : messages) {
    const bool user = message.role == conversation::Role::User;
    const char* role = user ? "user" : "assistant";
    Json parts = Json::array();
    for (const auto& item : message.content) {
      if (const auto* text = std::get_if<conversation::TextContent>(&item)) {
        if (text->text.empty()) continue;
        // The type depends on who spoke: user text is input to the model, assistant text is its
        // earlier output.
        parts.push_back(Json{{"type", user ? "input_text" : "output_text"}, {"text", text->text}});
      } else if (const auto* image = std::get_if<conversation::ImageContent>(&item)) {
        parts.push_back(
            Json{{"type", "input_image"}, {"image_url", "data:" + image->mime_type + ";base64," + image->data}});
      } else if (const auto* request = std::get_if<conversation::ToolRequest>(&item)) {
        // Flushing before the tool item keeps the original order: text, call, text becomes
        // message, function_call, message. Without it both texts would land in one message after
        // the call.
        push_message_item(input, role, parts);
        if (!request->tool_call) continue;
        const auto& call = *request->tool_call;
        // The arguments travel as JSON text inside a string, not as an object, and a call without
        // arguments sends "{}". The call_id is what ties this item to its function_call_output.
        input.push_back(Json{{"type", "function_call"},
                             {"call_id", request->id},
                             {"name", call.name},
                             {"arguments", call.arguments ? call.arguments->dump() : std::string("{}")}});
      } else if (const auto* response = std::get_if<conversation::ToolResponse>(&item)) {
        push_message_item(input, role, parts);
        input.push_back(
            Json{{"type", "function_call_output"}, {"call_id", response->id}, {"output", tool_output(*response)}});
      }
    }
    push_message_item(input, role, parts);
  }
  Json body = Json::object();
  body["model"] = config.model_name;
  body["input"] = std::move(input);
  body["store"] = false;
  body["instructions"] = system;
  // Without tools, the three tool members are left out altogether rather than sent empty.
  if (!tools.empty()) {
    Json entries = Json::array();
    for (const auto& tool : tools) {
      entries.push_back(Json{{"type", "function"},
                             {"name", tool.name},
                             {"description", tool.description ? Json(*tool.description) : Json()},
                             {"parameters", tool.input_schema}});
    }
    body["tools"] = std::move(entries);
    body["tool_choice"] = "auto";
    body["parallel_tool_calls"] = true;
  }
  if (auto effort = choose_reasoning_effort(config)) body["reasoning"] = Json{{"effort", *effort}};
  return body;
}

Task<Result<TokenResponse>> refresh_access_token(std::string refresh_token) {
  // The form is built before the await: GCC 12 cannot keep a braced list alive across one.
  std::string form = http::form_encode(
      {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", std::string(kClientId)}});
  co_return co_await token_request(std::move(form), std::string("Token refresh failed"));
}

// Tries the cheapest way first: the stored tokens, then a refresh, then the browser sign-in. New
// tokens are written to the file before they are returned, and a failed write fails the call even
// though the tokens were obtained.
Task<Result<TokenData>> ChatGptAuthManager::get_valid_token() const {
  if (auto stored = load_tokens(token_path_)) {
    // The margin keeps a token from running out while the request is on its way: one with 45
    // seconds left is refreshed, one with 90 is used as it is.
    if (stored->expires_at > now() + std::chrono::seconds(60)) co_return std::move(*stored);
    log::debug(kLogTarget, "Token expired, attempting refresh");
    auto refreshed = co_await refresh_access_token(stored->refresh_token);
    if (refreshed) {
      // Starts from a copy so that whatever the answer leaves out survives: the old id token stays
      // when no new one comes, and a known account id is not looked up again. The refresh token is
      // replaced by the one in the answer.
      TokenData tokens = *stored;
      tokens.access_token = refreshed->access_token;
      tokens.refresh_token = refreshed->refresh_token;
      if (refreshed->id_token) tokens.id_token = refreshed->id_token;
      tokens.expires_at = after(refreshed->expires_in.value_or(3600));
      if (!tokens.account_id) tokens.account_id = co_await account_id_from_tokens(tokens, state_.jwks);
      TOVAN_CO_TRY_VOID(save_tokens(token_path_, tokens));
      log::info(kLogTarget, "Token refreshed successfully");
      co_return tokens;
    }
    log::warn(kLogTarget, "Token refresh failed, will re-authenticate: " + refreshed.error().message());
    // The rejected tokens are dropped so that later calls do not repeat the failing refresh, even
    // if the sign-in below fails too. A file that cannot be removed does not stop the sign-in.
    std::error_code ignored;
    std::filesystem::remove(token_path_, ignored);
  }
  log::info(kLogTarget, "Starting OAuth flow for ChatGPT Codex");
  TOVAN_CO_TRY(auto tokens, co_await perform_oauth_flow(state_));
  TOVAN_CO_TRY_VOID(save_tokens(token_path_, tokens));
  co_return std::move(tokens);
}

// Only prepares the path and the client: no token is read and no sign-in starts until the first
// request.
Result<std::shared_ptr<ChatGptCodexProvider>> ChatGptCodexProvider::from_env(
    std::shared_ptr<const http::RequestDecorator> request_hook) {
  TOVAN_TRY(auto path, token_file_path());
  // The client has no credentials of its own because attempt sets the bearer header for each
  // request, as the token can change between tries.
  auto client = http::ApiClient::create(api_base_url(), http::NoAuth{}, std::chrono::seconds(600));
  if (!client) return fail(client.error());
  if (request_hook) *client = std::move(*client).with_auth_provider(std::move(request_hook));
  return std::make_shared<ChatGptCodexProvider>(ChatGptAuthManager(path, auth_state()), std::move(*client));
}

// The lambda builds a new attempt on each call, so a retry asks for the token again and picks up
// one refreshed in the meantime.
Task<ProviderResult<http::HttpResponse>> ChatGptCodexProvider::send_request(const Json& body) const {
  const ChatGptAuthManager* auth = &auth_;
  const http::ApiClient* client = &client_;
  const Json* b = &body;
  auto one_attempt = [auth, client, b] { return attempt(auth, client, b); };
  const provider::RetryConfig retry = retry_config();
  auto* self = const_cast<ChatGptCodexProvider*>(this);
  auto response = co_await provider::with_retry(self, retry, one_attempt);
  co_return response;
}

Task<ProviderResult<provider::MessageStreamPtr>> ChatGptCodexProvider::stream(
    const ModelConfig& config, std::string system, std::vector<Message> messages,
    std::vector<provider::ToolDefinition> tools) {
  auto body = create_codex_request(config, system, messages, tools);
  if (!body) co_return std::unexpected(ProviderError::execution_error(body.error().message()));
  (*body)["stream"] = true;
  // Started once "stream" is set, so the log gets the body as it is sent. If the log cannot start,
  // nothing is sent.
  auto log = provider::RequestLog::start(config, *body);
  if (!log) co_return std::unexpected(ProviderError::execution_error(log.error()));
  auto response = co_await send_request(*body);
  if (!response) co_return std::unexpected(log->failed(std::move(response.error())));
  // The log moves into the stream with the response, since the exchange is not over when this
  // method returns.
  co_return openai_compatible::responses_stream(std::move(*response), std::move(*log));
}

Task<ProviderResult<std::vector<std::string>>> ChatGptCodexProvider::fetch_supported_models() {
  co_return kKnownModels;
}

// Forces a new sign-in even when the stored tokens are still good. The old ones are read into
// memory before the file is removed, so that a failed or abandoned sign-in can put them back.
Task<ProviderResult<>> ChatGptCodexProvider::configure_oauth() {
  const auto& path = auth_.token_path();
  const auto backup = load_tokens(path);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  auto tokens = co_await perform_oauth_flow(auth_.state());
  Result<> written = tokens ? save_tokens(path, *tokens) : Result<>(std::unexpected(tokens.error()));
  if (written) co_return ProviderResult<>{};
  // Restores the old tokens only if no readable ones are there now, so tokens saved by another
  // call during the wait are not overwritten. A failed restore is ignored, and the caller hears of
  // the sign-in or write that failed first.
  if (backup && !load_tokens(path)) (void)save_tokens(path, *backup);
  co_return std::unexpected(ProviderError::authentication("OAuth flow failed: " + written.error().message()));
}

// Says nothing about expiry: tokens long past their time still count. Asking for the path also
// creates its folder.
bool has_stored_tokens() {
  auto path = token_file_path();
  return path && load_tokens(*path).has_value();
}

}  // namespace tovan::chatgpt_codex
