/*
 * Shrinks a conversation by having the provider summarise it, either on its own or on command, and
 * can empty it altogether. run acts after a context-length failure or when a new prompt finds the
 * token share above the threshold; handle_command serves "compact" and "clear". Both compaction
 * paths go through summarise, which wraps the call in a tracing span. post_steps adds a note on
 * the remaining room once half of the budget is used. Changes to the conversation are returned as
 * step items, while messages sent through the context are there to be shown.
 */
#include "tovan/agent_state_machine/ops_compaction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include <tovan/config/turn_messages.hpp>
#include <tovan/context_mgmt/compaction.hpp>
#include <tovan/log/context.hpp>
#include <tovan/conversation/provider_error_texts.hpp>
#include <tovan/state_machine/conversation.hpp>
#include <tovan/state_machine/inference_span.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent_state_machine {
namespace {

namespace sm = ::tovan::state_machine;
using conversation::ErrorContentKind;
using conversation::Message;
using conversation::SystemNotificationType;

// From this many hidden context-length failures in one turn on, the recovery gives up.
constexpr std::size_t kContextRecoveryLimit = 3;

// A status line for the user: the model must not read it as part of the talk, hence agent_visible
// is off.
conversation::Message notice(SystemNotificationType type, std::string text) {
  conversation::Message m = conversation::Message::assistant().with_content(conversation::SystemNotificationContent{type, std::move(text), {}});
  m.metadata.agent_visible = false;
  return m;
}

conversation::Message user_only_reply(std::string text) {
  conversation::Message m = conversation::Message::assistant().with_text(std::move(text));
  m.metadata.agent_visible = false;
  return m;
}

// The command message as the user keeps seeing it, taken away from the model.
conversation::Message kickoff_copy(const conversation::Message& kickoff) {
  conversation::Message m = kickoff;
  m.metadata.user_visible = true;
  m.metadata.agent_visible = false;
  return m;
}

// Only the first error item decides; a later one of another kind in the same message is not looked
// at.
std::optional<ErrorContentKind> first_error_kind(const conversation::Message& message) {
  for (const auto& item : message.content) {
    if (const auto* e = std::get_if<conversation::ErrorContent>(&item)) {
      return e->kind;
    }
  }
  return std::nullopt;
}

bool has_tool_response(const conversation::Message& message) {
  return std::ranges::any_of(message.content, [](const conversation::MessageContent& c) {
    return std::holds_alternative<conversation::ToolResponse>(c);
  });
}

// Whether a compaction already ran in this turn: its continuation note stands after the
// kickoff message.
bool compacted_in_turn(std::span<const conversation::Message> turn) {
  // The note is known by its exact text, so the three constants must stay the very strings that
  // compaction writes. The role and visibility test comes first and spares building the text of
  // ordinary messages.
  return std::ranges::any_of(turn, [](const conversation::Message& m) {
    if (m.role != conversation::Role::Assistant || m.metadata.user_visible) return false;
    const std::string text = m.as_concat_text();
    return text == context_mgmt::kResumeContinuation || text == context_mgmt::kToolWorkContinuation ||
           text == context_mgmt::kManualContinuation;
  });
}

// Float to integer the saturating way: NaN gives 0, out-of-range values the nearest end.
template <class Int>
Int saturate(double value) {
  // NaN has to be caught first, since it fails both range tests and would reach the cast, which is
  // undefined for it. Values in range lose their fraction: 160000.9 gives 160000.
  if (std::isnan(value)) {
    return 0;
  }
  if (value <= static_cast<double>(std::numeric_limits<Int>::min())) {
    return std::numeric_limits<Int>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<Int>::max())) {
    return std::numeric_limits<Int>::max();
  }
  return static_cast<Int>(value);
}

// Automatic and commanded compaction share one object, and its fields stay unchanged after
// construction. What happened earlier in a turn is read from the conversation each time.
class CompactionOperation final : public sm::Operation {
public:
  CompactionOperation(provider::ModelConfig model_config, provider::ProviderPtr provider, std::uint64_t context_limit,
                      double threshold, bool auto_compaction_off)
      : model_config_(std::move(model_config)),
        provider_(std::move(provider)),
        context_limit_(context_limit),
        threshold_(threshold),
        auto_compaction_off_(auto_compaction_off) {}

  [[nodiscard]] std::string_view name() const override { return "compaction"; }

  async::Task<sm::StepResult> run(const sm::Session& session, const sm::Conversation& conversation,
                                  const sm::StepContext& context) override {
    if (auto_compaction_off_) {
      co_return std::nullopt;
    }
    TOVAN_CO_TRY(auto turn, sm::conversation::kickoff_slice(conversation));
    const conversation::Message& last = conversation.back();
    std::vector<conversation::Message> to_compact;
    // The recovery path ignores both the token count and the threshold: the provider has already
    // refused the size, whatever the numbers say.
    if (first_error_kind(last) == ErrorContentKind::ContextLengthExceeded) {
      // Failures hidden from the model are the ones counted. With two of them the recovery runs
      // again; with three it returns nothing, which stops a turn from compacting without end when
      // the summary does not help.
      const auto failures = std::ranges::count_if(turn, [](const conversation::Message& m) {
        return !m.metadata.agent_visible && first_error_kind(m) == ErrorContentKind::ContextLengthExceeded;
      });
      if (static_cast<std::size_t>(failures) >= kContextRecoveryLimit) {
        co_return std::nullopt;
      }
      to_compact = conversation;
      // The refusal is hidden in the copy only, so the model does not meet it as part of the talk;
      // the conversation passed in stays as it is.
      to_compact.back().metadata.agent_visible = false;
    } else {
      // Size alone compacts only right after a new prompt.
      if (last.role == conversation::Role::Assistant || has_tool_response(last)) {
        co_return std::nullopt;
      }
      // Once per turn, as a reply compacts by size once before its first request: a kept
      // question that alone passes the threshold would be summarised again at every step.
      if (compacted_in_turn(turn)) {
        co_return std::nullopt;
      }
      TOVAN_CO_TRY(auto tokens, session_tokens(session, conversation));
      // The share must be strictly above the threshold. With a limit of 200000 and a threshold of
      // 0.8, 160000 tokens are left alone and 170000, a share of 0.85, are compacted. A threshold
      // of 0, of 1 or outside that range turns this trigger off, but not the recovery above.
      if (tokens <= 0 || !(threshold_ > 0.0 && threshold_ < 1.0) ||
          !(static_cast<double>(tokens) / static_cast<double>(context_limit_) > threshold_)) {
        co_return std::nullopt;
      }
      to_compact = conversation;
    }

    conversation::Message exceeded =
        notice(SystemNotificationType::InlineMessage, context_mgmt::compaction_threshold_text(threshold_));
    // Both notices go out before the summarising call, so the user sees why the answer is held up.
    // They are not put among the step's items.
    co_await context.emit_message(std::move(exceeded));
    conversation::Message progress = notice(SystemNotificationType::ThinkingMessage, std::string(context_mgmt::kCompactingProgressText));
    co_await context.emit_message(std::move(progress));

    auto compacted = co_await summarise(session.id, std::move(to_compact), false);
    sm::Step step;
    if (!compacted) {
      // The turn ends without an answer: the run that asked for it fails.
      conversation::Message failure = conversation::failure_message(
          conversation::ErrorContentKind::Other, context_mgmt::compaction_failure_text(compacted.error().message()));
      co_await context.emit_message(std::move(failure));
      // The failure is reported as a message and a finished turn, not as an error result, and the
      // step has no items, so it asks for no change to the conversation.
      step.ends_turn = true;
      co_return step;
    }
    conversation::Message complete = notice(SystemNotificationType::InlineMessage, std::string(context_mgmt::kCompactionCompleteText));
    co_await context.emit_message(std::move(complete));
    // The step carries the summary's usage together with the new messages, so the cost of the call
    // is not lost.
    step.items.push_back(sm::item::Compaction{std::move(compacted->usage), std::move(compacted->messages)});
    co_return step;
  }

  // Gives at most one line, telling how many tokens are left before the threshold is reached. An
  // empty list means that there is nothing worth saying.
  async::Task<Result<std::vector<std::string>>> post_steps(const sm::Session& session,
                                                           const sm::Conversation& conversation) override {
    std::vector<std::string> texts;
    if (auto_compaction_off_) {
      co_return texts;
    }
    TOVAN_CO_TRY(auto tokens, session_tokens(session, conversation));
    if (threshold_ >= 1.0 || tokens <= 0 || context_limit_ == 0 || threshold_ <= 0.0) {
      co_return texts;
    }
    // The budget is the part of the limit usable before compaction: 0.8 of 200000 gives 160000.
    // The note starts at half of that, 80000 tokens. At 100000 tokens, 60000 are left and the text
    // says "~60k".
    const auto budget = saturate<std::int32_t>(threshold_ * static_cast<double>(context_limit_));
    // The budget can round down to 0, as with a limit of 1 and a threshold of 0.5, so it is tested
    // before it is used as a divisor.
    if (budget <= 0 || static_cast<double>(tokens) / static_cast<double>(budget) < 0.5) {
      co_return texts;
    }
    const std::int32_t remaining_k = (budget - tokens) / 1000;
    texts.push_back(fmt::format("<compaction>~{}k tokens remaining</compaction>", remaining_k));
    co_return texts;
  }

  async::Task<sm::StepResult> handle_command(const sm::SlashCommand& command, const sm::Session& session,
                                             const sm::Conversation& conversation,
                                             const sm::StepContext& context) override {
    // A provider that keeps the conversation on its own side cannot have it rewritten.
    if ((command.name == "clear" || command.name == "compact") && provider::skips_stream_retry(*provider_)) {
      co_return std::unexpected(
          Error(config::unavailable_command_message(command.name, provider_->get_name())));
    }
    if (command.name == "clear") {
      auto cleared = co_await clear(conversation, context);
      co_return cleared;
    }
    if (command.name == "compact") {
      auto compacted = co_await compact(session, conversation, context);
      co_return compacted;
    }
    // Any other command is left to whoever else handles it.
    co_return std::nullopt;
  }

private:
  // The recorded count when there is one; counting the messages only otherwise.
  static Result<std::int32_t> session_tokens(const sm::Session& session, const sm::Conversation& conversation) {
    // A recorded 0 counts as a record and does not lead to a count of the messages. Both callers
    // treat 0 as nothing to do.
    if (session.usage.total_tokens) {
      return *session.usage.total_tokens;
    }
    return context_mgmt::count_message_tokens(conversation);
  }

  // The summarising call, inside its "chat" span.
  async::Task<Result<context_mgmt::CompactionResult>> summarise(std::string session_id, std::vector<conversation::Message> messages,
                                                                bool manual) const {
    // The span is opened before session_id is moved into the call, and it lives until this
    // coroutine ends, so it covers the whole request.
    log::Span span = sm::inference::chat_span(log::Context{}, *provider_, model_config_, session_id, "compaction");
    // The method is const and the call takes its arguments by move, so it is given copies and the
    // members stay usable for the next compaction.
    provider::ProviderPtr provider = provider_;
    provider::ModelConfig config = model_config_;
    auto compacted = co_await context_mgmt::compact_messages(std::move(provider), std::move(session_id),
                                                             std::move(config), std::move(messages), manual);
    if (compacted) {
      sm::inference::record_usage_report(span, compacted->usage);
    } else {
      // The failure is only marked on the span here; the error itself goes back to the caller,
      // which decides how to show it.
      span.record("error.type", "compaction_error");
    }
    co_return compacted;
  }

  // Empties the conversation but keeps the command and its reply for the user, both hidden from
  // the model. The kickoff is looked up first, so without one nothing has been emitted when the
  // error returns.
  static async::Task<sm::StepResult> clear(const sm::Conversation& conversation, const sm::StepContext& context) {
    auto index = sm::conversation::kickoff_index(conversation);
    if (!index) {
      co_return std::unexpected(Error(std::string(sm::conversation::kNoKickoffMessage)));
    }
    conversation::Message command = kickoff_copy(conversation[*index]);
    command = co_await context.emit_message(std::move(command));
    conversation::Message reply = user_only_reply(std::string(kConversationCleared));
    reply = co_await context.emit_message(std::move(reply));
    sm::Step step;
    // The emptied conversation starts its token counts again; the accumulated ones stay.
    tovan::conversation::Usage zero;
    zero.input_tokens = 0;
    zero.output_tokens = 0;
    zero.total_tokens = 0;
    // The replacement has to be the first item: placed after the appends, it would wipe the
    // command and the reply as well.
    step.items.push_back(sm::item::Conversation{sm::edit::Replace{{}, zero}});
    step.items.push_back(sm::item::Conversation{sm::edit::Append{std::move(command)}});
    step.items.push_back(sm::item::Conversation{sm::edit::Append{std::move(reply)}});
    step.ends_turn = true;
    co_return step;
  }

  async::Task<sm::StepResult> compact(const sm::Session& session, const sm::Conversation& conversation,
                                      const sm::StepContext& context) const {
    // The whole conversation is summarised, the command message included.
    std::vector<conversation::Message> messages = conversation;
    auto compacted = co_await summarise(session.id, std::move(messages), true);
    // The summary is made first: without a command message to answer it is dropped.
    auto index = sm::conversation::kickoff_index(conversation);
    if (!index) {
      co_return std::unexpected(Error(std::string(sm::conversation::kNoKickoffMessage)));
    }
    const conversation::Message& kickoff = conversation[*index];
    sm::Step step;
    step.ends_turn = true;
    conversation::Message shown = kickoff_copy(kickoff);
    if (compacted) {
      // Nothing is emitted until the summary has succeeded, so a failed command leaves no
      // half-finished exchange on the screen.
      co_await context.emit_message(std::move(shown));
      conversation::Message reply = user_only_reply(std::string(context_mgmt::kCompactionCompleteText));
      reply = co_await context.emit_message(std::move(reply));
      step.items.push_back(sm::item::Compaction{std::move(compacted->usage), std::move(compacted->messages)});
      // The reply is appended after the compaction item, so that it follows the compacted messages
      // instead of being part of what they stand for.
      step.items.push_back(sm::item::Conversation{sm::edit::Append{std::move(reply)}});
      co_return step;
    }
    // A failed command leaves the stored conversation as it was; the caller shows why.
    co_return std::unexpected(std::move(compacted.error()));
  }

  provider::ModelConfig model_config_;
  provider::ProviderPtr provider_;
  // In tokens, the same unit as the session's count that is divided by it.
  std::uint64_t context_limit_;
  // A fraction of the context limit. Only values strictly between 0 and 1 switch on the size
  // trigger and the note of the remaining tokens.
  double threshold_;
  // Silences run, its recovery path included, and post_steps. The "compact" and "clear" commands
  // do not look at it.
  bool auto_compaction_off_;
};

}  // namespace

sm::OperationPtr make_compaction_operation(provider::ModelConfig model_config, provider::ProviderPtr provider,
                                           std::uint64_t context_limit, double threshold, bool auto_compaction_off) {
  return std::make_shared<CompactionOperation>(std::move(model_config), std::move(provider), context_limit,
                                               threshold, auto_compaction_off);
}

}  // namespace tovan::agent_state_machine
