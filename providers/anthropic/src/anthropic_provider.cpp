/*
 * Sends conversations to the Messages API and returns the answer as a logged message stream.
 * stream passes to stream_with_model, which builds the body, opens a request log, posts with
 * retries and, if the API refuses replayed thinking, rebuilds the body and posts once more. The
 * rest answers questions about models, preferring what the caller or the declared list knows over
 * the catalog or the network, and refreshes credentials through the client. Settings are only read
 * here; changes for a replay are made on a local copy.
 */
#include "tovan/anthropic/anthropic_provider.hpp"

#include <map>

#include "tovan/anthropic/log_target.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/http/headers.hpp"
#include "tovan/openai_compatible/chat_completions_stream.hpp"
#include "tovan/openai_compatible/openai_compatible_provider.hpp"
#include "tovan/provider/log_sink.hpp"
#include "tovan/provider/model_info.hpp"
#include "tovan/provider/request_log.hpp"
#include "tovan/provider/retry.hpp"
#include "tovan/provider/retry_config.hpp"
#include "tovan/base/try.hpp"

namespace tovan::anthropic {

using provider::MessageStreamPtr;
using provider::ProviderError;
using provider::ProviderErrorKind;
namespace fa = wire_formats::anthropic;

namespace {

// The model's extra headers with the assembled beta value in place of any of their own.
ModelConfig with_beta(const ModelConfig& config, const std::optional<std::string>& beta) {
  // The caller's config is const and shared by later posts, so the header goes into a copy.
  ModelConfig out = config;
  if (!beta) return out;
  // The keys may differ in case, as in "Anthropic-Beta", and plain assignment would then leave two
  // entries for one header.
  std::erase_if(out.extra_headers, [](const auto& pair) { return http::iequals(pair.first, "anthropic-beta"); });
  out.extra_headers["anthropic-beta"] = *beta;
  return out;
}

// Takes pointers because a coroutine copies its parameters into its own frame. It then no longer
// depends on the lambda that started it, only on the client, config and body, which must outlive
// the call.
Task<ProviderResult<http::HttpResponse>> post_once(const http::ApiClient* client, const ModelConfig* config,
                                                   const Json* body) {
  co_return co_await openai_compatible::post_json(*client, "v1/messages", *config, *body);
}

std::expected<Json, ProviderError> build_body(const ModelConfig& config, const std::string& model,
                                              const std::string& system,
                                              const std::vector<conversation::Message>& messages,
                                              const std::vector<provider::ToolDefinition>& tools,
                                              const fa::AnthropicRequestOptions& options) {
  // A request that cannot be built is an execution error, not a RequestFailed, so it can never
  // look like a refusal that calls for a replay.
  auto built = fa::create_request("anthropic", config, model, system, messages, tools, options);
  if (!built) return std::unexpected(ProviderError::execution_error(built.error()));
  Json body = std::move(*built);
  body["stream"] = true;
  return body;
}

}  // namespace

Task<ProviderResult<MessageStreamPtr>> AnthropicProvider::stream(const ModelConfig& config, std::string system,
                                                                 std::vector<conversation::Message> messages,
                                                                 std::vector<provider::ToolDefinition> tools) {
  co_return co_await stream_with_model(config, config.model_name, std::move(system), std::move(messages),
                                       std::move(tools));
}

Task<ProviderResult<MessageStreamPtr>> AnthropicProvider::stream_with_model(const ModelConfig& config, std::string model,
                                                                            std::string system,
                                                                            std::vector<conversation::Message> messages,
                                                                            std::vector<provider::ToolDefinition> tools) {
  // A copy, so setting strip_thinking for a replay affects this call alone and the next request
  // starts with thinking kept.
  fa::AnthropicRequestOptions options = settings_.options;
  auto body = build_body(config, model, system, messages, tools, options);
  TOVAN_CO_TRY_VOID(body);
  // Opened before anything is sent; if the log cannot be started, no request goes out.
  auto log = provider::RequestLog::start(config, *body);
  if (!log) co_return std::unexpected(ProviderError::execution_error(log.error()));

  // Itself a coroutine that reads its captures while suspended, so the lambda must stay alive
  // until the awaited post is done; as a local of this frame it does.
  auto post = [this, &config](const Json& sent) -> Task<ProviderResult<http::HttpResponse>> {
    // Worked out from the body actually sent, since the replay's body may differ in whether it
    // binds thinking. The local copy lives in this frame across all the retries that point to it.
    const ModelConfig headed = with_beta(config, beta_header_value(config, settings_.default_beta, sent));
    const http::ApiClient* c = &client_;
    const ModelConfig* m = &headed;
    const Json* j = &sent;
    co_return co_await provider::with_retry(this, retry_config(), [c, m, j] { return post_once(c, m, j); });
  };

  auto response = co_await post(*body);
  // A replay needs all four: the request was refused as such, the text names the replayed
  // thinking, thinking was not already stripped, and the body did not ask for mismatches to be
  // errors. In that last case the refusal is the requested outcome and goes to the caller.
  const bool replay = !response && response.error().kind == ProviderErrorKind::RequestFailed &&
                      provider::is_thinking_replay_error(response.error().details) && !options.strip_thinking &&
                      fa::prefix_mismatch_behavior_of(*body) != conversation::PrefixMismatchBehavior::Error;
  if (replay) {
    provider::log_event(provider::LogLevel::Warn, kLogTarget,
                        "API rejected replayed thinking blocks; retrying once with thinking history stripped. The "
                        "rejected blocks stay in the session, so later requests may repeat this retry error=" +
                            response.error().details);
    (void)log->error(response.error().details);
    // The refused attempt's entry ends here; the replay gets its own.
    { auto closed = std::move(*log); }
    options.strip_thinking = true;
    // Built again from the original messages, which the first build only read. This assignment
    // drops the old body, which is fine as the first post has finished with it.
    body = build_body(config, model, system, messages, tools, options);
    TOVAN_CO_TRY_VOID(body);
    log = provider::RequestLog::start(config, *body);
    if (!log) co_return std::unexpected(ProviderError::execution_error(log.error()));
    // There is no loop: if this attempt is refused as well, its error is the one returned.
    response = co_await post(*body);
  }
  if (!response) co_return std::unexpected(log->failed(std::move(response.error())));
  auto lines = openai_compatible::body_lines(std::move(*response));
  // The log moves into the returned stream, which keeps the entry open after this coroutine has
  // ended.
  co_return openai_compatible::logged_stream(fa::response_to_streaming_message(std::move(lines)), std::move(*log));
}

// The first source with an answer wins: the caller's value, the declared list, the catalog, then
// the default. A declared model without a limit of its own falls through to the catalog.
Task<std::uint64_t> AnthropicProvider::fetch_context_limit(std::string model, std::optional<std::uint64_t> known) {
  if (known) co_return *known;
  if (settings_.known_models) {
    std::map<std::string, std::uint64_t> limits;
    for (const auto& m : *settings_.known_models) {
      // When a name is declared twice, the later entry with a limit wins.
      if (m.context_limit) limits[m.name] = *m.context_limit;
    }
    if (auto it = limits.find(model); it != limits.end()) co_return it->second;
  }
  if (auto record = provider::canonical_catalog().lookup_canonical_model(settings_.name, model);
      record && record->context_limit) {
    co_return *record->context_limit;
  }
  co_return provider::kDefaultContextLimit;
}

Task<ProviderResult<std::vector<std::string>>> AnthropicProvider::fetch_supported_models() {
  // Dereferences known_models, so it may be called only where the list is known to be set; both
  // calls below are behind such a check.
  auto names_of_known = [this] {
    std::vector<std::string> names;
    for (const auto& m : *settings_.known_models) names.push_back(m.name);
    return names;
  };
  // An unset dynamic_models does not compare equal to false, so only an explicit false skips the
  // network.
  if (settings_.known_models && settings_.dynamic_models == false) co_return names_of_known();
  auto listed = co_await models_endpoint();
  // The order of the tests matters: error() may be read only once listed is known to have failed.
  // With a declared list, a 404 leads to the fallback below, while an authentication failure is
  // returned as it is.
  if (!settings_.known_models || listed || listed.error().kind != ProviderErrorKind::EndpointNotFound) co_return listed;
  provider::log_event(provider::LogLevel::Debug, kLogTarget,
                      "Models endpoint not implemented for provider '" + settings_.name + "' (" +
                          listed.error().display() + "), using predefined list");
  co_return names_of_known();
}

Task<ProviderResult<>> AnthropicProvider::refresh_credentials() {
  auto r = co_await client_.refresh_credentials();
  // Whatever the reason, a failed refresh is reported as an authentication error.
  if (!r) co_return std::unexpected(ProviderError::authentication(r.error()));
  co_return ProviderResult<>{};
}

}  // namespace tovan::anthropic
