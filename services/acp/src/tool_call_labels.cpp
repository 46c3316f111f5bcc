/*
 * Asks the session's model for short labels, a title for one tool call or a summary for a chain of
 * them, and stores the result with the request's message. Each path describes the calls as text,
 * resolves a usable provider and model, asks up to twice, and then writes the label under its own
 * key. Labels are optional extras: a step that yields nothing ends the path with nullopt, and a
 * failed write is logged while the label is still returned.
 */
#include "tovan/acp/tool_call_labels.hpp"

#include <chrono>

#include <fmt/format.h>

#include <tovan/acp/log_target.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/conversation/json.hpp>
#include <tovan/log/log.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/session/text_utils.hpp>
#include <tovan/session/thinking_off_completion.hpp>
#include <tovan/session_context/session_context.hpp>

namespace tovan::acp::tool_call_labels {

namespace {

// Limits on the argument text for each call. A chain repeats the text for every step, so its share
// per call is smaller.
constexpr std::size_t kTitleArgumentsLimit = 300;
constexpr std::size_t kChainArgumentsLimit = 200;

// What a label task needs of the agent; none ends the task silently.
struct LabelModel {
  provider::ProviderPtr provider;
  provider::ModelConfig config;
};

// Finds the provider and the model config for the session, giving nullopt when either cannot be
// had or the provider is one to leave alone. The cheap checks on the provider come before the
// config is awaited.
async::Task<std::optional<LabelModel>> label_model(const agent::Agent& agent, const std::string& session_id) {
  auto provider = agent.provider();
  if (!provider) co_return std::nullopt;
  // Providers that never retry a stream are agents of their own; asking them costs a turn.
  if (provider::skips_stream_retry(**provider)) co_return std::nullopt;
  auto config = co_await agent.resolve_model_config(session_id);
  if (!config) co_return std::nullopt;
  co_return LabelModel{std::move(*provider), std::move(*config)};
}

// Makes one request with a single user message and no tools or history. A failed call and an
// answer of nothing but whitespace both give nullopt, which lets complete_label treat them alike
// and try again.
async::Task<std::optional<std::string>> attempt(const provider::ProviderPtr& provider,
                                                const provider::ModelConfig& config, const std::string& session_id,
                                                std::string_view system, const std::string& user_text) {
  std::vector<conversation::Message> messages;
  messages.push_back(conversation::Message::user().with_text(user_text));
  auto call = session::complete_without_thinking(provider, config, session_id, std::string(system), std::move(messages), {});
  auto answer = co_await std::move(call);
  if (!answer) co_return std::nullopt;
  std::string joined;
  // An answer can hold several content items. The text ones are joined in order with nothing
  // between them, and other kinds are skipped.
  for (const auto& item : answer->message.content) {
    if (const auto* text = std::get_if<conversation::TextContent>(&item)) joined += text->text;
  }
  std::string trimmed(base::trim_whitespace(joined));
  if (trimmed.empty()) co_return std::nullopt;
  co_return trimmed;
}

// The streamed tool request reaches the store only once its message is complete, which
// can be after the model answered for the label: the write waits for it a while.
async::Task<tovan::session::Result<bool>> store_with_request(session::SessionManager& store,
                                                            const std::string& session_id,
                                                            const std::string& request_id, Json entries) {
  // Fifty tries have 49 pauses of 100 ms between them, so the wait is about 4.9 seconds plus the
  // time the store itself takes.
  constexpr int kAttempts = 50;
  for (int i = 1;; ++i) {
    auto stored = co_await store.update_message_content(session_id, request_id, entries);
    // Three things end the loop: a store error, a successful write, or the last try. Running out
    // of tries returns false and not an error, so the callers, who check for errors, log nothing
    // in that case.
    if (!stored || *stored || i == kAttempts) co_return stored;
    co_await async::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

Json ToolChainSummary::to_value() const {
  Json out = Json::object();
  out["summary"] = summary;
  out["count"] = count;
  return out;
}

// Reads what to_value writes, and refuses anything else without throwing. The count must be a
// whole number above zero, so 3 is accepted while 0, -1, 3.5 and "3" all give nullopt.
std::optional<ToolChainSummary> ToolChainSummary::from_value(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto summary = value.find("summary");
  auto count = value.find("count");
  if (summary == value.end() || count == value.end() || !summary->is_string() || !count->is_number_integer()) {
    return std::nullopt;
  }
  // The JSON library keeps unsigned and signed integers apart. Reading the unsigned kind as such
  // keeps counts beyond the signed range intact; the signed branch below must rule out negatives
  // before its cast.
  if (count->is_number_unsigned()) {
    const auto n = count->get<std::uint64_t>();
    if (n == 0) return std::nullopt;
    return ToolChainSummary{summary->get<std::string>(), n};
  }
  const auto n = count->get<std::int64_t>();
  if (n <= 0) return std::nullopt;
  return ToolChainSummary{summary->get<std::string>(), static_cast<std::uint64_t>(n)};
}

// Gives the arguments as compact JSON, or an empty string when the call or its arguments are
// absent. With a limit of 300, a text of 300 bytes is returned whole and one of 301 is shortened.
std::string arguments_text(const conversation::ToolRequest& request, std::size_t limit) {
  if (!request.tool_call || !request.tool_call->arguments) return {};
  std::string text = conversation::compact_json(*request.tool_call->arguments);
  if (text.size() <= limit) return text;
  return session::truncate_with_ellipsis(text, limit) + "\u2026";
}

// A request whose tool call is missing or could not be read has no name to show, so it gets no
// title.
std::optional<std::string> title_request_text(const conversation::ToolRequest& request) {
  if (!request.tool_call) return std::nullopt;
  return fmt::format("Tool: {}\nArguments: {}", request.tool_call->name, arguments_text(request, kTitleArgumentsLimit));
}

std::optional<std::string> chain_request_text(const std::vector<conversation::ToolRequest>& chain) {
  std::string text = "Tool call sequence:\n";
  std::size_t steps = 0;
  for (const auto& request : chain) {
    // Such a request is passed over without using up a step number, so the steps stay consecutive:
    // with the second of three unreadable, the text lists steps 1 and 2.
    if (!request.tool_call) continue;
    ++steps;
    text += fmt::format("Step {}: {} {}\n", steps, request.tool_call->name, arguments_text(request, kChainArgumentsLimit));
  }
  // One readable step is not a sequence, and nullopt spares the model call.
  if (steps < 2) return std::nullopt;
  return text;
}

// Tries once more after a short pause if the first attempt gives no label; the second outcome is
// final. The arguments are owned by this frame because both attempts read them by reference.
async::Task<std::optional<std::string>> complete_label(provider::ProviderPtr provider, provider::ModelConfig config,
                                                       std::string session_id, std::string_view system,
                                                       std::string user_text) {
  if (auto first = co_await attempt(provider, config, session_id, system, user_text)) co_return first;
  co_await async::sleep_for(std::chrono::milliseconds(150));
  co_return co_await attempt(provider, config, session_id, system, user_text);
}

async::Task<std::optional<std::string>> label_tool_call(std::shared_ptr<agent::Agent> agent,
                                                        std::shared_ptr<session::SessionManager> store,
                                                        std::string session_id, conversation::ToolRequest request) {
  auto model = co_await label_model(*agent, session_id);
  if (!model) co_return std::nullopt;
  auto user_text = title_request_text(request);
  if (!user_text) co_return std::nullopt;
  auto title = co_await complete_label(std::move(model->provider), std::move(model->config), session_id,
                                       kToolCallTitlePrompt, std::move(*user_text));
  if (!title) co_return std::nullopt;
  Json entries = Json::object();
  entries[std::string(kTitleKey)] = *title;
  // This waits until the request's message is in the store, so the title reaches the caller after
  // the write has succeeded or been given up.
  if (auto stored = co_await store_with_request(*store, session_id, request.id, std::move(entries)); !stored) {
    log::warn(kToolCallLabelsLogTarget, fmt::format("tool call title: persist failed for {}: {}", request.id, stored.error().message));
  }
  co_return title;
}

async::Task<std::optional<ToolChainSummary>> summarize_tool_chain(std::shared_ptr<agent::Agent> agent,
                                                                  std::shared_ptr<session::SessionManager> store,
                                                                  std::string session_id,
                                                                  std::vector<conversation::ToolRequest> chain) {
  if (chain.empty()) co_return std::nullopt;
  const std::string anchor = chain.front().id;
  // Built before the model is looked up, so a chain with too few readable steps costs no lookup.
  auto user_text = chain_request_text(chain);
  if (!user_text) co_return std::nullopt;
  auto model = co_await label_model(*agent, session_id);
  if (!model) co_return std::nullopt;
  auto summary = co_await complete_label(std::move(model->provider), std::move(model->config), session_id,
                                         kToolChainSummaryPrompt, std::move(*user_text));
  if (!summary) co_return std::nullopt;
  // The count covers the whole chain, including requests that the step list passed over.
  ToolChainSummary record{std::move(*summary), chain.size()};
  Json entries = Json::object();
  entries[std::string(kChainKey)] = record.to_value();
  if (auto stored = co_await store_with_request(*store, session_id, anchor, std::move(entries)); !stored) {
    log::warn(kToolCallLabelsLogTarget, fmt::format("tool chain summary: persist failed for chain anchored at {}: {}", anchor,
                                  stored.error().message));
  }
  co_return record;
}

}  // namespace tovan::acp::tool_call_labels
