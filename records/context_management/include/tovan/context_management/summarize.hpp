#pragma once
// Summarising a conversation by a model. The conversation goes to the summariser as one
// plain-text transcript inside the system prompt; when the request overflows the context
// window it is retried with ever fewer tool results (0, 10, 20, 50 and 100 per cent of
// the messages that carry them, removed from the middle outwards). The reply becomes a
// user message holding the rendered structured summary.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tovan/async/spawn.hpp"
#include "tovan/conversation/message.hpp"
#include "tovan/provider/message_stream.hpp"
#include "tovan/provider/provider_error.hpp"

namespace tovan::context_management::summarize {

using conversation::Message;
using conversation::MessageContent;

inline constexpr std::uint32_t kThinningSchedule[] = {0, 10, 20, 50, 100};
inline constexpr std::string_view kSummaryRequestText =
    "Please summarize the conversation history provided in the system prompt.";
inline constexpr std::string_view kBasePromptTooLarge =
    "Failed to compact: the base prompt (system prompt, tool schemas, and conversation) exceeds the model's "
    "effective context window, and there are no tool responses to remove. Use a model or configuration with a "
    "larger usable context, disable some extensions to reduce the tool-schema payload, or start a new session.";
inline constexpr std::string_view kStillTooLarge =
    "Failed to compact: context limit exceeded even after removing all tool responses";

// One content item's piece of the transcript; nothing for thinking.
[[nodiscard]] std::optional<std::string> format_content_for_summary(const MessageContent& item);
// "[user]: ..." / "[assistant]: ...", pieces joined by line breaks; "<empty message>"
// when no piece exists.
[[nodiscard]] std::string format_message_for_summary(const Message& message);
// The messages kept after removing `percentage` per cent (at least one when above 0) of
// those holding a tool response, from the middle outwards; order kept, nothing copied.
[[nodiscard]] std::vector<const Message*> filter_tool_responses(std::span<const Message> messages,
                                                                std::uint32_t percentage);

// Local token estimates; they cannot fail.
class TokenEstimator {
public:
  virtual ~TokenEstimator() = default;
  virtual async::Task<std::uint64_t> count_chat_tokens(std::string system, std::vector<Message> messages) = 0;
  virtual async::Task<std::uint64_t> count_text_tokens(std::string text) = 0;
};

// One model request: the system prompt and the messages.
using Completion = std::function<async::Task<std::expected<provider::CompletedMessage, provider::ProviderError>>(
    std::string system, std::vector<Message> messages)>;

// Why a summary could not be made: a provider's own error (passed on unchanged), or a
// text of this library's (overflow after thinning, template errors).
struct SummaryError {
  std::string message;
  std::optional<provider::ProviderError> provider_error;

  [[nodiscard]] std::string text() const;
};

struct SummaryOutcome {
  Message summary;  // role user
  provider::ProviderUsage usage;
};

// Missing input and output counts estimated; the total then becomes their sum.
async::Task<provider::ProviderUsage> estimate_missing_usage(provider::ProviderUsage usage, TokenEstimator& estimator,
                                                            std::string system, std::vector<Message> request,
                                                            Message reply);

// At most five requests, one per thinning step.
async::Task<std::expected<SummaryOutcome, SummaryError>> summarize_conversation(
    std::vector<Message> messages, std::string request_template, std::string summary_template, Completion complete,
    TokenEstimator* estimator);

}  // namespace tovan::context_management::summarize
