// The reply entry: what can be settled without the model, then the stream of the rest.

#include <span>

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include <tovan/agent/log_target.hpp>
#include <tovan/context_mgmt/compaction.hpp>
#include <tovan/conversation/agent_visible_content.hpp>
#include <tovan/conversation/conversation.hpp>
#include <tovan/conversation/provider_error_texts.hpp>
#include <tovan/log/log.hpp>
#include <tovan/session/agent_visible_history.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/tokens/context_limit.hpp>
#include <tovan/tokens/token_counter.hpp>

#include <tovan/agent/reply_telemetry.hpp>

#include <tovan/agent/command_reply_streams.hpp>
#include <tovan/agent/prompt_size_check.hpp>
#include <tovan/agent/session_turn_lock.hpp>
#include <tovan/agent/state_machine_turn.hpp>

#include "agent_messages.hpp"
#include "command_outcome.hpp"
#include "elicitation.hpp"
#include "structured_response_check.hpp"
#include "reply_loop.hpp"
#include "state_machine_dispatch.hpp"
#include "turn_context.hpp"
#include "usage_recording.hpp"
#include "tovan/base/try.hpp"

namespace tovan::agent {
namespace {

struct ReplyPlan {
  bool compact = false;
  // Yielded before anything else (a goal command's line and answer).
  std::vector<reply_stream::AgentEvent> early_events;
  ReplyLoopInput loop;
};

// Compacts first when the entry decided so, then runs the reply loop.
async::Task<Result<void>> reply_with_auto_compaction(reply_stream::ReplySink out, ReplyPlan plan) {
  Agent& agent = *plan.loop.agent;
  for (auto& event : plan.early_events) {
    co_await out.yield(std::move(event));
  }
  if (plan.compact) {
    conversation::Message threshold = inline_notice(context_mgmt::compaction_threshold_text(auto_compact_threshold()));
    reply_stream::AgentEvent first = reply_stream::MessageEvent{std::move(threshold).ensure_id()};
    co_await out.yield(std::move(first));
    conversation::Message progress = notice(conversation::SystemNotificationType::ProgressMessage,
                                           std::string(context_mgmt::kCompactingProgressText));
    reply_stream::AgentEvent second = reply_stream::MessageEvent{std::move(progress).ensure_id()};
    co_await out.yield(std::move(second));
    TOVAN_CO_TRY(auto resolved, co_await agent.resolve_model_config(plan.loop.config.id));
    TOVAN_CO_TRY(auto provider, agent.provider());
    auto compacted =
        co_await agent.compact(provider, plan.loop.config.id, std::move(resolved), plan.loop.conversation, false);
    if (!compacted) {
      // The turn ends without an answer: the run that asked for it fails.
      conversation::Message failed = conversation::failure_message(conversation::ErrorContentKind::Other,
                                                                   context_mgmt::compaction_failure_text(compacted.error().message()));
      reply_stream::AgentEvent failure = reply_stream::MessageEvent{std::move(failed).ensure_id()};
      co_await out.yield(std::move(failure));
      co_return Result<void>{};
    }
    auto replaced = co_await agent.sessions()->replace_conversation(plan.loop.config.id, compacted->messages);
    if (!replaced) {
      co_return std::unexpected(session::to_error(replaced.error()));
    }
    if (compacted->usage) {
      TOVAN_CO_TRY_VOID(co_await record_compaction_usage(agent, plan.loop.config.id, plan.loop.config.schedule_id, *compacted));
    }
    plan.loop.conversation = compacted->messages;
    reply_stream::AgentEvent history = reply_stream::HistoryReplaced{compacted->messages};
    co_await out.yield(std::move(history));
    conversation::Message complete = inline_notice(std::string(context_mgmt::kCompactionCompleteText));
    reply_stream::AgentEvent done = reply_stream::MessageEvent{std::move(complete).ensure_id()};
    co_await out.yield(std::move(done));
  }
  // The turn's settings: the session's, adjusted for the provider installed now.
  TOVAN_CO_TRY(auto effective, co_await agent.effective_model_config(plan.loop.config.id));
  plan.loop.model_config = std::move(effective);
  auto result = co_await run_reply_loop(std::move(out), std::move(plan.loop));
  co_return result;
}

// Whether the stored conversation already fills more of the context than the threshold:
// the stored count, else each agent-visible message counted on its own, as the state
// machine's compaction counts it.
async::Task<Result<bool>> should_compact(const provider::ProviderPtr& provider, const session_record::Session& s,
                                         const std::vector<conversation::Message>& messages) {
  // A provider that drives an agent process of its own keeps the conversation there.
  if (provider::skips_stream_retry(*provider)) {
    co_return false;
  }
  double threshold = auto_compact_threshold();
  std::string model = s.model_config ? s.model_config->model_name : std::string("unknown");
  TOVAN_CO_TRY(auto limit, co_await tokens::configured_context_limit(*provider, model));
  std::uint64_t current = 0;
  if (s.usage.total_tokens) {
    current = static_cast<std::uint64_t>(std::max<std::int32_t>(0, *s.usage.total_tokens));
  } else {
    // When even the texts' sizes stay under the threshold, so does their count: a short
    // conversation then needs no encoder (its tables are megabytes of memory).
    std::uint64_t bound = 0;
    for (const auto& m : messages) {
      if (m.metadata.agent_visible) bound += tokens::chat_tokens_at_most({}, std::span(&m, 1));
    }
    if (!(threshold > 0.0 && threshold < 1.0) || limit == 0 ||
        static_cast<double>(bound) / static_cast<double>(limit) <= threshold) {
      co_return false;
    }
    TOVAN_CO_TRY(auto counted, context_mgmt::count_message_tokens(messages));
    current = static_cast<std::uint64_t>(counted);
  }
  if (!(threshold > 0.0 && threshold < 1.0) || limit == 0) {
    co_return false;
  }
  co_return static_cast<double>(current) / static_cast<double>(limit) > threshold;
}

// The refusal of a message too long for the session's model, on the provider installed now.
async::Task<std::optional<Error>> refusal_for_session(const Agent& agent, std::string session_id,
                                                      const conversation::Message& user) {
  auto provider = agent.provider();
  if (!provider) {
    co_return std::nullopt;
  }
  auto model = co_await agent.effective_model_config(std::move(session_id));
  if (!model) {
    co_return std::nullopt;
  }
  std::string model_name = std::move(model->model_name);
  co_return co_await prompt_over_context_limit(**provider, std::move(model_name), user);
}

// The agent-visible text of the user's message, as the hooks, the span and the command
// check read it: a view of the message's one text when it has nothing else, else the
// texts joined into `joined`. A prompt may be as large as the input budget allows.
std::string_view visible_text(const conversation::Message& user, std::string& joined) {
  if (user.content.size() == 1) {
    const auto& item = user.content.front();
    const auto* text = std::get_if<conversation::TextContent>(&item);
    if (text && conversation::kept_for_audience(item, conversation::Role::Assistant)) {
      return text->text;
    }
  }
  joined = conversation::agent_visible_copy(user).as_concat_text();
  return joined;
}

// The model's turn once the user's message is stored, or the one message that ends the
// reply instead (a structured answer the provider cannot give).
using ModelTurn = std::variant<ReplyPlan, conversation::Message>;

// The message that ends the reply in place of the model's turn: the run has no answer.
reply_stream::MessageEvent refusal_event(conversation::Message message) {
  std::string why = message.as_concat_text();
  return reply_stream::MessageEvent{std::move(message), std::move(why)};
}

async::Task<Result<ModelTurn>> prepare_model_turn(std::shared_ptr<Agent> agent, SessionConfig config,
                                                  async::CancellationToken cancel, log::Span span) {
  auto reloaded = co_await agent->sessions()->get_session(config.id, true);
  if (!reloaded) {
    co_return std::unexpected(session::to_error(reloaded.error()));
  }
  if (!reloaded->conversation) {
    co_return std::unexpected(Error(fmt::format("Session {} has no conversation", config.id)));
  }
  span.record("gen_ai.agent.name", agent_name(*reloaded));
  TOVAN_CO_TRY(auto provider_handle, agent->provider());
  if (auto refusal = co_await structured_response_refusal(*agent, config.id, *provider_handle)) {
    if (!*refusal) {
      co_return std::unexpected(std::move(refusal->error()));
    }
    co_return ModelTurn(std::move(**refusal));
  }
  std::vector<conversation::Message> messages = std::move(*reloaded->conversation);
  reloaded->conversation.reset();
  TOVAN_CO_TRY(auto compact, co_await should_compact(provider_handle, *reloaded, messages));

  ReplyPlan plan;
  plan.compact = compact;
  plan.loop.agent = std::move(agent);
  plan.loop.session = std::move(*reloaded);
  plan.loop.session.conversation.reset();
  plan.loop.config = std::move(config);
  plan.loop.conversation = std::move(messages);
  plan.loop.cancel = std::move(cancel);
  plan.loop.reply_span = std::move(span);
  co_return ModelTurn(std::move(plan));
}

async::Task<Result<void>> run_command(std::shared_ptr<Agent> agent, std::string text, std::string session_id,
                                      const reply_stream::StepContext* context,
                                      std::shared_ptr<std::optional<Result<std::optional<conversation::Message>>>> outcome) {
  *outcome = co_await agent->execute_command(std::move(text), std::move(session_id), context);
  co_return Result<void>{};
}

// Runs the command beside the hand-over of its passing notices, each yielded as it is
// shown; what else it shows is its outcome, returned for the entry to store and show.
// An answer the command marked as its failure leaves that failure in `failure`.
async::Task<Result<std::optional<conversation::Message>>> run_command_showing_notices(const reply_stream::ReplySink& out,
                                                                        std::shared_ptr<Agent> agent, std::string text,
                                                                        std::string session_id,
                                                                        async::CancellationToken cancel,
                                                                        std::optional<std::string>& failure) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto outcome = std::make_shared<std::optional<Result<std::optional<conversation::Message>>>>();
  TurnBody body = [agent, text, session_id, outcome](const reply_stream::StepContext& context) {
    return run_command(agent, text, session_id, &context, outcome);
  };
  auto shown = turn_event_stream(executor, session_id, std::move(body), std::move(cancel));
  while (auto item = co_await shown.next()) {
    if (!*item) {
      co_return std::unexpected(std::move(item->error()));
    }
    if (passing_notice(**item)) {
      co_await out.yield(std::move(**item));
    } else if (auto* shown_message = std::get_if<reply_stream::MessageEvent>(&**item); shown_message && shown_message->failure) {
      failure = std::move(shown_message->failure);
    }
  }
  if (!*outcome) {
    co_return std::unexpected(Error("Failed to run the command: it ended without an outcome"));
  }
  co_return std::move(**outcome);
}

struct CommandTurn {
  std::shared_ptr<Agent> agent;
  conversation::Message user;
  std::string text;
  SessionConfig config;
  async::CancellationToken cancel;
  log::Span span;
};

// A reply whose text may be a command: the command, then its answer or the model's turn.
async::Task<Result<void>> command_turn(reply_stream::ReplySink out, CommandTurn turn) {
  std::shared_ptr<session::SessionManager> sessions = turn.agent->sessions();
  const std::string session_id = turn.config.id;
  std::optional<std::string> failure;
  auto outcome = co_await run_command_showing_notices(out, turn.agent, turn.text, session_id, turn.cancel, failure);
  if (!outcome) {
    reply_stream::AgentEvent failed =
        reply_stream::MessageEvent{command_failure_message(outcome.error()), outcome.error().display()};
    co_await out.yield(std::move(failed));
    co_return Result<void>{};
  }
  std::vector<reply_stream::AgentEvent> early_events;
  if (*outcome) {
    TOVAN_CO_TRY(auto handled, co_await store_command_outcome(*sessions, session_id, turn.user, std::move(**outcome)));
    if (handled.answer && is_goal_command(turn.text)) {
      // The model works toward the goal; it sees neither the command nor its answer.
      conversation::Message start =
          conversation::Message::user().with_text("Start working toward this goal now:\n\n**Goal:** " + command_arguments(turn.text));
      start.metadata.user_visible = false;
      auto added = co_await sessions->add_message(session_id, std::move(start));
      if (!added) {
        co_return std::unexpected(session::to_error(added.error()));
      }
      early_events.push_back(reply_stream::MessageEvent{turn.user});
      early_events.push_back(reply_stream::MessageEvent{std::move(*handled.answer)});
    } else if (handled.answer) {
      co_return co_await yield_command_reply(out, std::move(turn.user), std::move(*handled.answer), session_id,
                                             sessions, history_changing_command(turn.text), std::move(failure));
    }
  } else {
    auto added = co_await sessions->add_message(session_id, turn.user);
    if (!added) {
      co_return std::unexpected(session::to_error(added.error()));
    }
  }
  TOVAN_CO_TRY(auto model_turn, co_await prepare_model_turn(std::move(turn.agent), std::move(turn.config), std::move(turn.cancel),
                                                std::move(turn.span)));
  if (auto* final_message = std::get_if<conversation::Message>(&model_turn)) {
    // A goal's command line and answer are shown before the refusal that ends the turn.
    for (auto& event : early_events) {
      co_await out.yield(std::move(event));
    }
    reply_stream::AgentEvent last = refusal_event(std::move(*final_message));
    co_await out.yield(std::move(last));
    co_return Result<void>{};
  }
  auto plan = std::get<ReplyPlan>(std::move(model_turn));
  plan.early_events = std::move(early_events);
  co_return co_await reply_with_auto_compaction(std::move(out), std::move(plan));
}

}  // namespace

async::Task<Result<reply_stream::ReplyStream>> Agent::reply(conversation::Message user_message, SessionConfig config,
                                              async::CancellationToken cancel, bool use_state_machine) {
  auto executor = co_await boost::asio::this_coro::executor;
  conversation::Message user = std::move(user_message).ensure_id();
  // Before anything else holds a copy of it: the message may be as large as the input
  // budget allows. The refusal comes before the turn, on either engine: no stream starts.
  if (auto refusal = co_await refusal_for_session(*this, config.id, user)) {
    co_return std::unexpected(std::move(*refusal));
  }
  std::string joined_text;
  std::string_view user_text = visible_text(user, joined_text);
  auto self = shared_from_this();
  auto span = open_reply_span(log::Context{}, config.id);
  record_reply_input(span, user_text);

  // An answer to an extension's question goes to the waiting call and ends the reply.
  if (auto answer = first_elicitation_response(user)) {
    std::string session_id = config.id;
    conversation::Message stored_copy = user;
    TOVAN_CO_TRY_VOID(co_await submit_elicitation_response(*this, std::move(session_id), std::move(*answer), std::move(stored_copy)));
    co_return reply_stream::ReplyStream();
  }

  if (use_state_machine) {
    log::info(span.context(), kLogTarget, "dispatching reply via experimental state machine");
    auto dispatched = co_await dispatch_to_state_machine(std::move(self), std::move(user), std::move(config),
                                                         std::move(cancel), std::move(span));
    co_return dispatched;
  }

  // Held from before the session is read: another process's turn of the session runs
  // to its end first, and this turn sees it whole.
  TOVAN_CO_TRY(auto turn_lock, co_await lock_session_turn(*options_.sessions, config.id, cancel));
  if (!turn_lock) {
    co_return reply_stream::ReplyStream();
  }
  TOVAN_CO_TRY_VOID(co_await close_killed_turn(*options_.sessions, config.id));

  // The history is read once, below, after the user's message is stored; here only the
  // session's own row and whether the model has seen anything yet.
  auto session = co_await options_.sessions->get_session_record(config.id);
  if (!session) {
    co_return std::unexpected(session::to_error(session.error()));
  }
  auto seen_by_agent = co_await session::has_agent_visible_message(*options_.sessions, config.id);
  if (!seen_by_agent) {
    co_return std::unexpected(session::to_error(seen_by_agent.error()));
  }
  const bool empty_for_agent = !*seen_by_agent;
  span.record("gen_ai.agent.name", agent_name(*session));

  if (!conversation::has_agent_visible_content(user)) {
    conversation::Message hidden = user;
    hidden.metadata.agent_visible = false;
    auto stored = co_await options_.sessions->add_message(config.id, std::move(hidden));
    if (!stored) {
      co_return std::unexpected(session::to_error(stored.error()));
    }
    co_return reply_stream::ReplyStream();
  }

  if (empty_for_agent && !session_start_fired_.exchange(true) && has_hooks(HookEvent::SessionStart)) {
    auto context = HookContext::make(HookEvent::SessionStart, config.id);
    co_await options_.hooks->emit(std::move(context));
  }
  if (has_hooks(HookEvent::UserPromptSubmit)) {
    auto context = HookContext::make(HookEvent::UserPromptSubmit, config.id).with_message(std::string(user_text));
    co_await options_.hooks->emit(std::move(context));
  }

  // A command runs inside the stream, so that what it shows while it runs (the doctor's
  // lines as it searches) reaches the front end before its outcome.
  if (options_.commands || may_be_command_text(user_text)) {
    // Taken before the message moves: the view points into it.
    std::string text(user_text);
    CommandTurn turn{std::move(self), std::move(user), std::move(text), std::move(config), std::move(cancel),
                     std::move(span)};
    co_return hold_turn_lock(executor, reply_stream::ReplyStream::spawn(executor, command_turn, std::move(turn)),
                             std::move(*turn_lock));
  }
  user_text = {};
  std::string().swap(joined_text);
  auto added = co_await options_.sessions->add_message(config.id, std::move(user));
  if (!added) {
    co_return std::unexpected(session::to_error(added.error()));
  }
  TOVAN_CO_TRY(auto model_turn, co_await prepare_model_turn(self, std::move(config), std::move(cancel), std::move(span)));
  if (auto* final_message = std::get_if<conversation::Message>(&model_turn)) {
    std::string why = final_message->as_concat_text();
    co_return queued_events_stream(executor, {}, std::move(*final_message), std::move(why));
  }
  auto stream = reply_stream::ReplyStream::spawn(executor, reply_with_auto_compaction, std::get<ReplyPlan>(std::move(model_turn)));
  co_return hold_turn_lock(executor, std::move(stream), std::move(*turn_lock));
}

}  // namespace tovan::agent
