/*
 * Runs a model turn over one of two routes, chosen by uses_responses from the provider name, base
 * path and model. On the chat route, chat_body builds a request head without the conversation,
 * adjust_chat_body fits it to the named provider, and chat_turn sends it with the messages written
 * in from where they lie. On the other route the turn goes to parse_response, which calls back
 * into post_responses for the retried request. Because the chat body refers to the caller's
 * messages, those have to stay alive while it is being sent.
 */
#include "tovan/openai/openai_provider.hpp"

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/conversation/conversation.hpp"

#include "tovan/openai/openai_paths.hpp"
#include "tovan/openai/responses_turn.hpp"
#include "tovan/openai_compatible/openai_compatible_provider.hpp"
#include "tovan/wire_formats/openai_body_source.hpp"
#include "tovan/wire_formats/openai_stream.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider/model_names.hpp"
#include "tovan/provider/retry.hpp"

namespace tovan::openai {

using provider::MessageStreamPtr;
using provider::ProviderError;
namespace fo = wire_formats::openai;

namespace {

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}

// An unknown word counts as unset; chat_body then lets the provider-wide setting alone decide
// whether reasoning is included.
std::optional<fo::ThinkingPreservationFormat> preservation_format(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (*text == "content_prepend") return fo::ThinkingPreservationFormat::ContentPrepend;
  if (*text == "content_xml") return fo::ThinkingPreservationFormat::ContentXml;
  if (*text == "reasoning_content") return fo::ThinkingPreservationFormat::ReasoningContent;
  return std::nullopt;
}

// The coroutine stores bare pointers, so the client, config and body must outlive it;
// post_responses keeps them valid across its retries. The path is owned because each attempt makes
// a fresh one.
Task<ProviderResult<http::HttpResponse>> attempt(const http::ApiClient* client, std::string path,
                                                 const ModelConfig* config, const Json* body) {
  co_return co_await openai_compatible::post_json(*client, std::move(path), *config, *body);
}

}  // namespace

// "A=1, B=x=y" gives A the value "1" and B the value "x=y", since only the first equals sign
// splits. A piece without one is dropped, a repeated name keeps its last value, and a value cannot
// contain a comma.
std::map<std::string, std::string> parse_custom_headers(std::string_view text) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  // The start may equal the size, for empty text or after a trailing comma; that last pass sees an
  // empty piece and adds nothing.
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    const std::string_view pair = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (const auto eq = pair.find('='); eq != std::string_view::npos) {
      out[std::string(base::trim_whitespace(pair.substr(0, eq)))] = std::string(base::trim_whitespace(pair.substr(eq + 1)));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

bool uses_responses(std::string_view provider_name, std::string_view base_path, std::string_view model) {
  if (provider_name == "nearai" || provider_name == "pleumrouter") return false;
  const std::string p = normalize_path(base_path);
  // The default path expresses no choice, so the model decides. The comparison is exact:
  // "/v1/chat/completions", with its leading slash, counts as an explicit choice of the chat
  // route. A path naming neither endpoint also leaves it to the model.
  if (p != "v1/chat/completions") {
    if (is_responses_path(p)) return true;
    if (is_chat_completions_path(p)) return false;
  }
  return fo::is_openai_reasoning_model(model);
}

// The order matters: the configured parameters go in first, so the provider rules below apply to
// them as well. For "groq", a configured max_completion_tokens ends up as max_tokens.
void adjust_chat_body(std::string_view name, const ModelConfig& config, const provider::ModelInfo* entry, Json& body) {
  if (!body.is_object()) return;
  if (entry != nullptr && entry->request_params && entry->request_params->is_object()) {
    for (const auto& [k, v] : entry->request_params->items()) {
      // These keys belong to the request itself; "stream", for one, has to agree with how the
      // answer will be read.
      if (k == "model" || k == "stream" || k == "messages" || k == "stream_options") continue;
      body[k] = v;
    }
  }
  if (one_of(name, {"groq", "kimi", "nearai", "mistral", "cerebras", "lmstudio", "moonshot", "ovhcloud", "inception",
                    "custom_deepseek"})) {
    // The moved value replaces a max_tokens that is already there.
    if (auto v = provider::swap_remove(body, "max_completion_tokens")) body["max_tokens"] = std::move(*v);
  }
  if (name == "nearai" || name == "pleumrouter") {
    auto model = body.find("model");
    // A missing or non-text model counts as not reasoning, so the effort is dropped.
    const bool reasoning = model != body.end() && model->is_string() && fo::is_openai_reasoning_model(model->get<std::string>());
    if (!reasoning) provider::swap_remove(body, "reasoning_effort");
    // When called from chat_body this sees only messages already in the head, because the
    // conversation is written in afterwards.
    if (auto messages = body.find("messages"); messages != body.end() && messages->is_array()) {
      for (auto& m : *messages) {
        if (m.is_object() && m.contains("role") && m["role"] == "developer") m["role"] = "system";
      }
    }
  }
  if (name == "meta") {
    // The config alone decides here: without an effort, even one set through request_params is
    // removed. Off has no word of its own and is sent as "low", and levels other than the named
    // ones become "xhigh".
    auto effort = config.thinking_effort();
    if (!effort) {
      provider::swap_remove(body, "reasoning_effort");
    } else {
      using E = provider::ThinkingEffort;
      const char* word = *effort == E::Off || *effort == E::Low ? "low"
                         : *effort == E::Medium                 ? "medium"
                         : *effort == E::High                   ? "high"
                                                                : "xhigh";
      body["reasoning_effort"] = word;
    }
  }
}

Task<ProviderResult<MessageStreamPtr>> OpenAiProvider::stream(const ModelConfig& config, std::string system,
                                                              std::vector<conversation::Message> messages,
                                                              std::vector<provider::ToolDefinition> tools) {
  if (uses_responses(settings_.name, settings_.base_path, config.model_name)) {
    // The request builder gets both forms of the name, the one without its effort suffix and the
    // full one.
    std::string model = provider::split_effort_suffix(config.model_name).base;
    std::string full = config.model_name;
    co_return co_await parse_response(*this, config, std::move(model), std::move(full), std::move(system),
                                      std::move(messages), std::move(tools));
  }
  // The body reads the messages as it is sent: they stay here until the answer opens.
  TOVAN_CO_TRY(auto body, chat_body(config, system, messages, tools, false));
  co_return co_await chat_turn(config, std::move(body));
}

// Takes the messages by reference, so the caller must keep them alive until the task is done. The
// chat route lets the body writer join adjacent runs and so needs no merged copy; the other route
// merges into a new list first and hands that to stream, which picks the same route again.
Task<ProviderResult<MessageStreamPtr>> OpenAiProvider::stream_kept(const ModelConfig& config, std::string system,
                                                                   const std::vector<conversation::Message>& messages,
                                                                   std::vector<provider::ToolDefinition> tools) {
  if (uses_responses(settings_.name, settings_.base_path, config.model_name)) {
    std::vector<conversation::Message> joined = conversation::merge_adjacent_messages(messages);
    co_return co_await stream(config, std::move(system), std::move(joined), std::move(tools));
  }
  TOVAN_CO_TRY(auto body, chat_body(config, system, messages, tools, true));
  co_return co_await chat_turn(config, std::move(body));
}

// The result refers to the messages instead of owning them. With duplicate model names in the
// settings, the first entry supplies the parameters and the thinking format.
ProviderResult<std::shared_ptr<const provider::BodySource>> OpenAiProvider::chat_body(const ModelConfig& config, std::string_view system,
                                                      const std::vector<conversation::Message>& messages,
                                                      const std::vector<provider::ToolDefinition>& tools,
                                                      bool join_runs) const {
  const provider::ModelInfo* entry = nullptr;
  if (settings_.models) {
    for (const auto& m : *settings_.models) {
      if (m.name == config.model_name) {
        entry = &m;
        break;
      }
    }
  }
  fo::FormatOptions options;
  options.thinking_preservation_format = entry != nullptr ? preservation_format(entry->thinking_preservation_format)
                                                          : std::nullopt;
  // Naming a format for the model is enough to include reasoning, even where the provider as a
  // whole does not preserve it.
  options.include_reasoning = options.thinking_preservation_format.has_value() || settings_.preserves_thinking;
  // An unset value counts as no vision support.
  options.supports_vision = config.supports_vision == true;
  // The head is made and adjusted without the messages, which are then written into its
  // text where they lie.
  auto head = fo::create_request(config, system, {}, tools, settings_.supports_streaming, options);
  if (!head) return std::unexpected(ProviderError::execution_error(head.error()));
  Json finished = std::move(*head);
  adjust_chat_body(settings_.name, config, entry, finished);
  return fo::body_source(std::move(finished), messages, options, join_runs);
}

Task<ProviderResult<MessageStreamPtr>> OpenAiProvider::chat_turn(const ModelConfig& config,
                                                                 std::shared_ptr<const provider::BodySource> body) {
  co_return co_await openai_compatible::send_chat_source(*this, client_, settings_.base_path, config, std::move(body),
                                                         settings_.supports_streaming);
}

// The body is taken by value so that it lives in this coroutine's frame; the attempts point into
// it, and the frame lasts until with_retry has finished.
Task<ProviderResult<http::HttpResponse>> OpenAiProvider::post_responses(const ModelConfig& config, Json body) {
  const http::ApiClient* c = &client_;
  const ModelConfig* m = &config;
  const Json* b = &body;
  const std::string base = settings_.base_path;
  // The path is worked out again at each attempt; the closure is a named local so that
  // nothing with a destructor is a temporary across the await.
  auto one_attempt = [c, m, b, base] { return attempt(c, derive_endpoint_path(base, "responses", "v1/responses"), m, b); };
  const provider::RetryConfig retry = retry_config();
  co_return co_await provider::with_retry(this, retry, one_attempt);
}

Task<ProviderResult<>> OpenAiProvider::refresh_credentials() {
  auto r = co_await client_.refresh_credentials();
  if (!r) co_return std::unexpected(ProviderError::authentication(r.error()));
  co_return ProviderResult<>{};
}

}  // namespace tovan::openai
