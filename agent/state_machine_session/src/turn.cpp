/*
 * Drives one agent turn as a loop over the stored session: load it, ask the machine for a step,
 * commit that step, load again. The store carries the conversation from step to step; the usage
 * total is the only running value kept in memory. Agent name and input go on the span before the
 * loop, output and summed usage after it, so a turn that fails midway records neither of the
 * latter, while the steps already committed stay stored.
 */
#include "tovan/state_machine_session/turn.hpp"

#include <tovan/conversation/conversation.hpp>
#include <tovan/gen_ai_telemetry/span_attributes.hpp>
#include <tovan/log/log.hpp>
#include <tovan/state_machine/conversation.hpp>
#include <tovan/state_machine_session/log_target.hpp>
#include <tovan/state_machine_session/step_application.hpp>
#include <tovan/state_machine_session/usage.hpp>

#include "tovan/base/try.hpp"

namespace tovan::state_machine_session {

namespace {

namespace conv = tovan::conversation;
using tovan::session::SessionManager;

// The recipe is free-form JSON, so its shape is checked before the title is read; a missing or
// non-string title falls back to "tovan".
std::string agent_name(const tovan::session_record::Session& session) {
  if (session.recipe && session.recipe->is_object()) {
    auto title = session.recipe->find("title");
    if (title != session.recipe->end() && title->is_string()) {
      return title->get<std::string>();
    }
  }
  return "tovan";
}

void record_input(log::Span& span, const tovan::session_record::Session& session) {
  if (!session.conversation || !gen_ai_telemetry::capture_message_content_enabled()) {
    return;
  }
  const auto index = state_machine::conversation::kickoff_index(*session.conversation);
  if (!index) {
    return;
  }
  // Text is taken from the user-visible copy, so a kickoff meant for the model alone yields an
  // empty string and the field stays unset.
  std::string text = conv::user_visible_copy((*session.conversation)[*index]).as_concat_text();
  if (!text.empty()) {
    span.record("trace_input", text);
  }
}

void record_output(log::Span& span, const tovan::session_record::Session& session) {
  if (!session.conversation || !gen_ai_telemetry::capture_message_content_enabled()) {
    return;
  }
  // Searches only the kickoff slice, so assistant text outside it is not reported as this turn's
  // output.
  auto turn = state_machine::conversation::kickoff_slice(*session.conversation);
  if (!turn) {
    return;
  }
  auto text = state_machine::conversation::latest_assistant_text(*turn);
  if (text && !text->empty()) {
    span.record({{"trace_output", *text}, {"gen_ai.output.messages", gen_ai_telemetry::output_messages_json(*text)}});
  }
}

// Compaction items count only when they carry a model call. Two usage items of 10 input tokens
// each raise an empty total to 20.
conv::Usage step_usage(conv::Usage total, const state_machine::Step& step) {
  for (const auto& it : step.items) {
    if (const auto* u = std::get_if<state_machine::item::Usage>(&it)) {
      total = state_machine_session::usage::add_usage(total, u->usage.usage);
    } else if (const auto* k = std::get_if<state_machine::item::Compaction>(&it); k != nullptr && k->usage) {
      total = state_machine_session::usage::add_usage(total, k->usage->usage);
    }
  }
  return total;
}

}  // namespace

// Holds the store by reference, so the store must outlive the task. The id is taken by value
// because run_turn needs its own copy for later reloads.
async::Task<Result<tovan::session_record::Session>> load_session(const SessionManager& store, std::string session_id) {
  auto loading = store.get_session(std::move(session_id), true);
  auto loaded = co_await std::move(loading);
  if (!loaded) {
    co_return std::unexpected(tovan::session::to_error(loaded.error()));
  }
  co_return std::move(*loaded);
}

async::Task<Result<tovan::session_record::Session>> run_turn(state_machine::Machine& machine, std::shared_ptr<const SessionManager> store,
                                                      std::string session_id, const state_machine::StepContext& context,
                                                      log::Span span) {
  auto opening = load_session(*store, session_id);
  TOVAN_CO_TRY(auto first, co_await std::move(opening));
  span.record("gen_ai.agent.name", agent_name(first));
  record_input(span, first);

  const state_machine::StepApplier apply = step_applier(store);
  conv::Usage total;
  while (true) {
    // Reloading on each pass lets the next choice see what the previous commit stored.
    auto reloading = load_session(*store, session_id);
    TOVAN_CO_TRY(auto session, co_await std::move(reloading));
    if (!session.conversation) {
      co_return std::unexpected(Error(std::string(kNoConversation)));
    }
    const state_machine::Conversation& messages = *session.conversation;
    auto choosing = machine.next_step(session, messages, context);
    state_machine::StepResult next = co_await std::move(choosing);
    TOVAN_CO_TRY_VOID(next);
    // Errors have already returned above; an empty optional means there is no further step to
    // take.
    if (!*next) {
      break;
    }
    state_machine::Step step = std::move(**next);
    TOVAN_LOG_DEBUG_IN(span.context(), kLogTarget, "applied step", {"step", step.operation});
    // Usage and ends_turn are read before the commit because the commit takes the step by move.
    total = step_usage(total, step);
    const bool ends_turn = step.ends_turn;
    auto committing = machine.commit_step(apply, session, std::move(step), context);
    TOVAN_CO_TRY_VOID(co_await std::move(committing));
    if (ends_turn) {
      break;
    }
  }

  // The session held in the loop was loaded before its step was committed, so the result is loaded
  // afresh.
  auto closing = load_session(*store, session_id);
  TOVAN_CO_TRY(auto last, co_await std::move(closing));
  record_output(span, last);
  gen_ai_telemetry::record_usage_attributes(span, total);
  co_return std::move(last);
}

}  // namespace tovan::state_machine_session
