/*
 * Replaces what the model sees of a conversation with a summary, while the user's view of the old
 * messages stays as it was. compact_messages drives the work: it picks the user's last request,
 * has the visible history summarised with two templates, then builds a new list of hidden
 * originals followed by what the model is to read next. The helpers before it choose that request
 * and keep creation times in order. The token count comes last because it needs the finished list.
 * The input list is not modified, so an index taken early still fits it after the model has
 * answered.
 */
#include "tovan/context_mgmt/compaction.hpp"

#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include "tovan/context_management/summarize.hpp"
#include "tovan/context_mgmt/log_target.hpp"
#include "tovan/context_mgmt/model_call.hpp"
#include "tovan/session/thinking_off_completion.hpp"
#include "tovan/conversation/conversation.hpp"
#include "tovan/conversation/provider_error_texts.hpp"
#include "tovan/log/log.hpp"
#include "tovan/session/prompt_template.hpp"
#include "tovan/tokens/token_counter.hpp"

namespace tovan::context_mgmt {

std::string compaction_threshold_text(double threshold) {
  // Saturating: NaN and shares at or below zero read 0%, huge ones the largest whole number.
  const double percent = threshold * 100.0;
  // Both range checks come before the cast, since converting a double outside the target's range
  // is undefined; NaN fails both and leaves 0. The cast drops the fraction, so a threshold of
  // 0.855 reads 85%.
  std::uint32_t whole = 0;
  if (percent >= 4294967295.0) {
    whole = 4294967295u;
  } else if (percent > 0.0) {
    whole = static_cast<std::uint32_t>(percent);
  }
  return fmt::format("Exceeded auto-compact threshold of {}%. Performing auto-compaction...", whole);
}

std::string compaction_failure_text(std::string_view error) {
  // The error's own text may end its sentence already ("... or start a new session.").
  return fmt::format("Ran into this error trying to compact: {}\n\nPlease try again or create a new session",
                     conversation::with_full_stop(error));
}
namespace {

using conversation::MessageContent;

// A fresh counter for every estimate; the encoder itself is shared by the process.
class CounterEstimator final : public context_management::summarize::TokenEstimator {
public:
  async::Task<std::uint64_t> count_chat_tokens(std::string system, std::vector<Message> messages) override {
    // When no counter can be created the estimate is 0, because the return type has no room for an
    // error.
    auto counter = tokens::TokenCounter::create();
    co_return counter ? counter->count_chat_tokens(system, messages) : 0;
  }
  async::Task<std::uint64_t> count_text_tokens(std::string text) override {
    auto counter = tokens::TokenCounter::create();
    co_return counter ? counter->count_tokens(text) : 0;
  }
};

bool is_tool_item(const MessageContent& c) {
  return std::holds_alternative<conversation::ToolRequest>(c) || std::holds_alternative<conversation::ToolResponse>(c);
}

struct Preserved {
  Message message;
  // Index in the list that was searched, so it is only meaningful together with that same list.
  std::size_t position = 0;
  // Also true when nothing at all follows the request.
  bool only_turn_context_after = false;
};

// Searches from the newest message back and stops at the first match; an empty list or no match
// gives none.
std::optional<Preserved> find_preserved_user_message(const std::vector<Message>& messages) {
  for (std::size_t i = messages.size(); i-- > 0;) {
    const Message& m = messages[i];
    if (!m.metadata.agent_visible || m.metadata.turn_context || m.role != conversation::Role::User) {
      continue;
    }
    Message visible = conversation::agent_visible_copy(m);
    bool has_text = false;
    bool has_tool = false;
    for (const auto& c : visible.content) {
      has_text = has_text || std::holds_alternative<conversation::TextContent>(c);
      has_tool = has_tool || is_tool_item(c);
    }
    // Tool results can come under the user role, so a message with tool items is passed over even
    // if it has text too, and the search goes on to an older one.
    if (!has_text || has_tool) {
      continue;
    }
    Message preserved = Message::user();
    // Only text is taken over; any other content of the request does not reach the new message.
    for (auto& c : visible.content) {
      if (std::holds_alternative<conversation::TextContent>(c)) {
        preserved.content.push_back(std::move(c));
      }
    }
    preserved.metadata = agent_only_metadata();
    bool only_context = true;
    // Hidden messages count here as well. A request followed by a tool call and its result gives
    // false, which later selects the note about continuing tool work.
    for (std::size_t j = i + 1; j < messages.size(); ++j) {
      only_context = only_context && messages[j].metadata.turn_context;
    }
    return Preserved{std::move(preserved), i, only_context};
  }
  return std::nullopt;
}

// Appends a message made for the new list, its creation time raised to the latest one
// already there: the store reads a conversation back by creation time, so the request
// kept from before a summary that took a second or more still follows that summary.
void append_in_order(std::vector<Message>& list, Message m) {
  // If the latest entry is at 105 and the new message at 100, it is stored as 105; one already at
  // 107 keeps its time.
  for (const auto& n : list) m.created = std::max(m.created, n.created);
  list.push_back(std::move(m));
}

}  // namespace

Result<std::pair<std::string, std::string>> load_compaction_templates(
    const std::optional<std::filesystem::path>& prompts_dir) {
  const std::filesystem::path dir = prompts_dir.value_or(std::filesystem::path());
  TOVAN_TRY(auto compaction, session::prompt_template::load_template(dir, "compaction.md"), templating::to_error);
  TOVAN_TRY(auto summary, session::prompt_template::load_template(dir, "compaction_summary.md"), templating::to_error);
  // Both halves are strings, so swapping them would compile unnoticed; compact_messages relies on
  // this order when it hands them to the summariser.
  return std::pair{std::move(compaction), std::move(summary)};
}

Result<std::int32_t> count_message_tokens(const std::vector<Message>& messages) {
  auto counter = tokens::TokenCounter::create();
  if (!counter) {
    return std::unexpected(Error("Failed to create token counter: " + counter.error().message()));
  }
  // Summed in 64 bits so that the range check sees the real total: 2147483647 passes, one more is
  // an error.
  std::uint64_t sum = 0;
  for (const auto& m : messages) {
    if (m.metadata.agent_visible) {
      sum += counter->count_chat_tokens("", std::span<const Message>(&m, 1));
    }
  }
  if (sum > static_cast<std::uint64_t>(INT32_MAX)) {
    return std::unexpected(Error(fmt::format("token count {} is out of range for a 32-bit integer", sum)));
  }
  return static_cast<std::int32_t>(sum);
}

async::Task<Result<CompactionResult>> compact_messages(provider::ProviderPtr provider, std::string session_id,
                                                       provider::ModelConfig config, std::vector<Message> messages,
                                                       bool manual, std::optional<std::filesystem::path> prompts_dir) {
  TOVAN_LOG_INFO(kLogTarget, "Performing message compaction");
  std::optional<Preserved> preserved;
  if (!manual) {
    preserved = find_preserved_user_message(messages);
  }

  // Turn context stays out of the summary; when a request is preserved, the newest visible one
  // after it is carried over unchanged in content further down.
  std::vector<Message> without_context;
  for (const auto& m : messages) {
    if (!m.metadata.turn_context) {
      without_context.push_back(m);
    }
  }
  std::vector<Message> summary_input = conversation::Conversation(std::move(without_context)).agent_visible_messages();

  // Must happen before loading, which would turn a missing folder into an empty path and not look
  // up the user's own.
  if (!prompts_dir) {
    prompts_dir = session::prompt_template::prompts_dir();
  }
  TOVAN_CO_TRY(auto templates, load_compaction_templates(prompts_dir));

  // Holds its own copies and hands out copies, so it can be called more than once.
  context_management::summarize::Completion complete = [provider, config, session_id](std::string system,
                                                                                     std::vector<Message> request) {
    return session::complete_without_thinking(provider, config, session_id, std::move(system), std::move(request), {});
  };
  CounterEstimator estimator;
  auto summary = co_await context_management::summarize::summarize_conversation(
      std::move(summary_input), templates.first, templates.second, complete, &estimator);
  // Returns before any result is built, so a failed summary never yields a partly hidden history.
  if (!summary) {
    co_return std::unexpected(Error(summary.error().text()));
  }

  CompactionResult result;
  for (const auto& m : messages) {
    // Only the model's flag is cleared; the copy keeps its id, its time and its visibility to the
    // user.
    Message hidden = m;
    hidden.metadata.agent_visible = false;
    result.messages.push_back(std::move(hidden));
  }
  Message summary_message = std::move(summary->summary);
  summary_message.metadata = agent_only_metadata();
  result.messages.push_back(std::move(summary_message));

  // Manual runs never look for a request. For automatic ones, a request with only turn context
  // after it is still unanswered, so the model is told to resume; if work followed it, or none was
  // found, the model is told to go on with tools.
  std::string_view continuation = manual ? kManualContinuation
                                  : (preserved && preserved->only_turn_context_after) ? kResumeContinuation
                                                                                      : kToolWorkContinuation;
  Message note = Message::assistant().with_text(std::string(continuation));
  note.metadata = agent_only_metadata();
  append_in_order(result.messages, std::move(note));

  if (preserved) {
    const std::size_t position = preserved->position;
    append_in_order(result.messages, std::move(preserved->message));
    // Walks back from the end and stops just after the request: with 6 messages and the request at
    // 3, it looks at 5, then 4.
    for (std::size_t j = messages.size(); j-- > position + 1;) {
      const Message& m = messages[j];
      if (m.metadata.agent_visible && m.metadata.turn_context) {
        Message carried = m;
        // The hidden original is in the list under the same id, so the copy must not keep it.
        carried.id.reset();
        append_in_order(result.messages, std::move(carried));
        break;
      }
    }
  }

  result.usage = std::move(summary->usage);
  auto counted = count_message_tokens(result.messages);
  // A counting failure does not fail the compaction: the output tokens reported for the summary
  // are used instead, or 0 if there are none.
  result.token_count = counted ? *counted : result.usage.usage.output_tokens.value_or(0);
  co_return result;
}

}  // namespace tovan::context_mgmt
