/*
 * Turns a conversation into a text transcript, renders it into a system prompt and asks a
 * completion callback for a summary. Messages become "[role]: ..." entries through one visitor per
 * content kind, and thinking content yields nothing. When the provider reports that the context is
 * too long, the loop builds a new transcript with the next share of tool-response messages left
 * out, until the schedule is used up. A successful reply is made a user message, then missing
 * token counts are estimated from its raw text, and only after that may apply_structured_summary
 * replace the text.
 */
#include "tovan/context_management/summarize.hpp"

#include <fmt/format.h>

#include "tovan/context_management/structured.hpp"
#include "tovan/conversation/display.hpp"
#include "tovan/templating/environment.hpp"

namespace tovan::context_management::summarize {
namespace {

using conversation::Json;

bool holds_tool_response(const Message& m) {
  return std::any_of(m.content.begin(), m.content.end(),
                     [](const MessageContent& c) { return std::holds_alternative<conversation::ToolResponse>(c); });
}

std::string arguments_text(const std::optional<Json>& args) {
  if (!args) {
    return "null";
  }
  // A value that dump() cannot write becomes a placeholder, so one bad argument does not end the
  // whole summary.
  try {
    return args->dump();
  } catch (const Json::exception&) {
    return "<<invalid json>>";
  }
}

struct ActionText {
  std::string operator()(const conversation::ToolConfirmation& c) const {
    return "action_required(tool_confirmation): " + c.tool_name;
  }
  std::string operator()(const conversation::Elicitation& e) const {
    return "action_required(elicitation): " + e.message;
  }
  std::string operator()(const conversation::ElicitationResponse& r) const {
    return "action_required(elicitation_response): " + r.id;
  }
  std::string operator()(const conversation::ToolConfirmationResponse& r) const {
    return "action_required(tool_confirmation_response): " + r.id;
  }
};

// std::visit needs an overload for each alternative of MessageContent. Returning nullopt means the
// item leaves no trace in the transcript, not even an empty line; failed tool calls still return
// text.
struct ContentText {
  std::optional<std::string> operator()(const conversation::TextContent& t) const { return t.text; }
  std::optional<std::string> operator()(const conversation::ImageContent& i) const {
    return "[image: " + i.mime_type + "]";
  }
  std::optional<std::string> operator()(const conversation::DocumentContent& d) const {
    if (d.name) {
      return fmt::format("[document: {} ({})]", *d.name, d.mime_type);
    }
    return "[document: " + d.mime_type + "]";
  }
  std::optional<std::string> operator()(const conversation::ToolRequest& r) const {
    if (!r.tool_call) {
      return "tool_request: [error]";
    }
    return fmt::format("tool_request({}): {}", r.tool_call->name, arguments_text(r.tool_call->arguments));
  }
  std::optional<std::string> operator()(const conversation::ToolResponse& r) const {
    if (!r.tool_result) {
      return "tool_response: [error]";
    }
    std::string joined;
    // Records that a text item was seen, which an empty joined cannot tell: a single empty text
    // gives "tool_response: ", while a result with only images gives the placeholder.
    bool any = false;
    for (const auto& item : r.tool_result->content) {
      if (const auto* t = std::get_if<conversation::TextContent>(&item)) {
        if (any) joined += "\n";
        joined += t->text;
        any = true;
      }
    }
    return any ? "tool_response: " + joined : "tool_response: [non-text content]";
  }
  std::optional<std::string> operator()(const conversation::ToolConfirmationRequest& r) const {
    return "tool_confirmation_request: " + r.tool_name;
  }
  std::optional<std::string> operator()(const conversation::ActionRequired& a) const {
    return std::visit(ActionText{}, a.data);
  }
  std::optional<std::string> operator()(const conversation::ThinkingContent&) const { return std::nullopt; }
  std::optional<std::string> operator()(const conversation::RedactedThinkingContent&) const { return std::nullopt; }
  std::optional<std::string> operator()(const conversation::SystemNotificationContent& n) const {
    return "system_notification: " + n.msg;
  }
  std::optional<std::string> operator()(const conversation::ErrorContent& e) const { return "error: " + e.message; }
};

// Estimates have 64 bits and the usage fields 32. Without the cap a large count could turn
// negative in the cast; 3000000000 becomes 2147483647.
std::int32_t clamp_count(std::uint64_t n) {
  return static_cast<std::int32_t>(std::min<std::uint64_t>(n, INT32_MAX));
}

}  // namespace

std::string SummaryError::text() const { return message; }

std::optional<std::string> format_content_for_summary(const MessageContent& item) {
  return std::visit(ContentText{}, item);
}

std::string format_message_for_summary(const Message& message) {
  const char* role = message.role == conversation::Role::User ? "user" : "assistant";
  std::string pieces;
  // Set by the first piece, even an empty one, so the next piece still gets its line break. It
  // stays false for a message with only thinking content.
  bool any = false;
  for (const auto& item : message.content) {
    if (auto piece = format_content_for_summary(item)) {
      if (any) pieces += "\n";
      pieces += *piece;
      any = true;
    }
  }
  return fmt::format("[{}]: {}", role, any ? pieces : std::string("<empty message>"));
}

// The result points into messages, so the caller's storage must outlive it unchanged. The
// percentage is taken of the messages that hold a tool response, not of all messages, and a chosen
// message is dropped whole, with any text beside the response.
std::vector<const Message*> filter_tool_responses(std::span<const Message> messages, std::uint32_t percentage) {
  std::vector<const Message*> kept;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (holds_tool_response(messages[i])) {
      positions.push_back(i);
    }
  }
  std::vector<std::size_t> removed;
  if (percentage > 0 && !positions.empty()) {
    const std::size_t k = positions.size();
    // The division rounds down: 10% of 4 gives 0, which is raised to 1, so a non-zero percentage
    // removes at least one. The cap at k on the next line keeps order[i] in range for percentages
    // above 100.
    std::size_t n = std::max<std::size_t>(1, static_cast<std::size_t>(percentage) * k / 100);
    n = std::min(n, k);
    // From the middle outwards: h-1, h, h-2, h+1, ... one below and one above in turn.
    const std::size_t h = k / 2;
    // Holds indexes into positions, not into messages. For k = 5, h is 2 and the order is 1, 2, 0,
    // 3, 4; for k = 4 it is 1, 2, 0, 3.
    std::vector<std::size_t> order;
    // Signed because it reaches -1 once the lower half is used up, and starts there when k is 1.
    std::ptrdiff_t below = static_cast<std::ptrdiff_t>(h) - 1;
    std::size_t above = h;
    while (order.size() < k) {
      if (below >= 0) order.push_back(static_cast<std::size_t>(below--));
      if (above < k && order.size() < k) order.push_back(above++);
    }
    for (std::size_t i = 0; i < n; ++i) {
      removed.push_back(positions[order[i]]);
    }
  }
  // removed is in middle-outwards order, so it is searched for each index; walking messages keeps
  // the result in conversation order.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (std::find(removed.begin(), removed.end(), i) == removed.end()) {
      kept.push_back(&messages[i]);
    }
  }
  return kept;
}

// Counts the provider reported are kept and only absent ones are estimated. The values live in the
// coroutine across each co_await, but estimator is a reference and must outlive the task.
async::Task<provider::ProviderUsage> estimate_missing_usage(provider::ProviderUsage usage, TokenEstimator& estimator,
                                                            std::string system, std::vector<Message> request,
                                                            Message reply) {
  if (!usage.usage.input_tokens) {
    auto n = co_await estimator.count_chat_tokens(std::move(system), std::move(request));
    usage.usage.input_tokens = clamp_count(n);
  }
  if (!usage.usage.output_tokens) {
    std::string text;
    for (std::size_t i = 0; i < reply.content.size(); ++i) {
      if (i > 0) text += " ";
      text += conversation::display_text(reply.content[i]);
    }
    auto n = co_await estimator.count_text_tokens(std::move(text));
    usage.usage.output_tokens = clamp_count(n);
  }
  // Both counts are set by now, so the total is computed anew even if the provider sent one. The
  // sum uses 64 bits because two counts near INT32_MAX would overflow 32.
  if (usage.usage.input_tokens && usage.usage.output_tokens) {
    auto total = static_cast<std::int64_t>(*usage.usage.input_tokens) + *usage.usage.output_tokens;
    usage.usage.total_tokens = static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
  }
  co_return usage;
}

// A null estimator leaves the usage as the provider gave it; any other must live until the task
// ends.
async::Task<std::expected<SummaryOutcome, SummaryError>> summarize_conversation(
    std::vector<Message> messages, std::string request_template, std::string summary_template, Completion complete,
    TokenEstimator* estimator) {
  const Message request = Message::user().with_text(std::string(kSummaryRequestText));
  const bool has_tool_responses = std::any_of(messages.begin(), messages.end(), holds_tool_response);
  const std::size_t attempts = std::size(kThinningSchedule);
  // Each attempt filters the full message list again, so the percentages do not add up from one
  // attempt to the next.
  for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
    std::string transcript;
    bool first = true;
    for (const Message* m : filter_tool_responses(messages, kThinningSchedule[attempt])) {
      if (!first) transcript += "\n";
      transcript += format_message_for_summary(*m);
      first = false;
    }
    templating::Environment env(templating::Options{.trim_blocks = true, .lstrip_blocks = true});
    structured::register_code_fence_filter(env);
    // A template that does not parse ends the first pass here, before any request is sent.
    if (auto added = env.add_template("template", request_template); !added) {
      co_return std::unexpected(SummaryError{added.error().text(), std::nullopt});
    }
    // The transcript may be as large as the whole conversation: moved, not copied.
    auto system = env.render("template", Json{{"messages", std::move(transcript)}});
    if (!system) {
      co_return std::unexpected(SummaryError{system.error().text(), std::nullopt});
    }
    std::vector<Message> request_list{request};
    auto answer = co_await complete(*system, request_list);
    if (answer) {
      Message reply = std::move(answer->message);
      reply.role = conversation::Role::User;
      provider::ProviderUsage usage = std::move(answer->usage);
      // Must run before apply_structured_summary, so that the output estimate counts what the
      // model wrote and not the rendered summary.
      if (estimator != nullptr) {
        usage = co_await estimate_missing_usage(std::move(usage), *estimator, *system, request_list, reply);
      }
      apply_structured_summary(reply, summary_template);
      co_return SummaryOutcome{std::move(reply), std::move(usage)};
    }
    // Only an overflow can be helped by a shorter transcript, so other errors end the loop and
    // travel with the result.
    if (answer.error().kind != provider::ProviderErrorKind::ContextLengthExceeded) {
      co_return std::unexpected(SummaryError{answer.error().display(), answer.error()});
    }
    // With nothing to filter, the next attempt would send the very same prompt.
    if (!has_tool_responses) {
      co_return std::unexpected(SummaryError{std::string(kBasePromptTooLarge), std::nullopt});
    }
  }
  co_return std::unexpected(SummaryError{std::string(kStillTooLarge), std::nullopt});
}

}  // namespace tovan::context_management::summarize
