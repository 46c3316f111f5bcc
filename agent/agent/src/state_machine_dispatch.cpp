// A state-machine turn as the reply entry hands it out, or as a loaded session resumes
// it: one run after another while the user answers the tool confirmations a run asked
// for, all under the session's turn slot and its turn lock.

#include <optional>

#include <boost/asio/this_coro.hpp>

#include <tovan/session/session_manager.hpp>

#include <tovan/agent/session_turn_lock.hpp>
#include <tovan/agent/state_machine_turn.hpp>

#include "state_machine_dispatch.hpp"
#include "tovan/base/try.hpp"

namespace tovan::agent {
namespace {

struct DispatchedTurn {
  SessionConfig config;
  std::shared_ptr<Agent> agent;
  tool_pipeline::TurnGuard guard;
  async::CancellationToken cancel;
  // None when a loaded session resumes its turn: the turn then prepares its first run
  // when `prepare_first` is set, else starts by waiting for the answers to the requests
  // registered on the session's state.
  std::optional<reply_stream::ReplyStream> run;
  bool prepare_first = false;
  log::Span reply_span;  // kept open for the life of the stream
};

// Registers every tool confirmation the message asks for; true when there was one.
bool register_confirmations(tool_pipeline::SessionConfirmationState& state, const conversation::Message& message) {
  bool any = false;
  for (const auto& content : message.content) {
    const auto* action = std::get_if<conversation::ActionRequired>(&content);
    if (!action) {
      continue;
    }
    if (const auto* request = std::get_if<conversation::ToolConfirmation>(&action->data)) {
      state.register_request(request->id);
      any = true;
    }
  }
  return any;
}

// Passes the run's events on; true when one of them asked for a confirmation.
async::Task<Result<bool>> forward_run(reply_stream::ReplySink& out, reply_stream::ReplyStream& run,
                                      tool_pipeline::SessionConfirmationState& confirmations) {
  bool awaiting = false;
  while (true) {
    auto item = co_await run.next();
    if (!item) {
      co_return awaiting;
    }
    if (!*item) {
      co_return std::unexpected(std::move(item->error()));
    }
    // Registered before the front end sees the request, so an answer sent at once
    // finds its entry.
    if (const conversation::Message* message = reply_stream::message_of(**item)) {
      awaiting = register_confirmations(confirmations, *message) || awaiting;
    }
    co_await out.yield(std::move(**item));
  }
}

async::Task<Result<reply_stream::ReplyStream>> prepare_run(DispatchedTurn& turn) {
  SessionConfig again = turn.config;
  co_return co_await turn.agent->prepare_state_machine_turn(std::move(again), turn.cancel, turn.reply_span);
}

async::Task<Result<void>> dispatched_events(reply_stream::ReplySink out, DispatchedTurn turn) {
  auto confirmations = turn.guard.state();
  if (turn.prepare_first) {
    TOVAN_CO_TRY(auto first, co_await prepare_run(turn));
    turn.run = std::move(first);
  }
  while (true) {
    if (turn.run) {
      auto awaiting = co_await forward_run(out, *turn.run, *confirmations);
      turn.run.reset();
      TOVAN_CO_TRY_VOID(awaiting);
      if (!*awaiting) {
        co_return Result<void>{};
      }
    }
    TOVAN_CO_TRY(auto answered, co_await confirmations->wait_until_answered(turn.cancel));
    if (answered == tool_pipeline::WaitOutcome::Forwarded) {
      co_return Result<void>{};
    }
    TOVAN_CO_TRY(auto next, co_await prepare_run(turn));
    turn.run = std::move(next);
  }
}

// A resumed turn takes the session's turn lock when it starts, and holds it to its end.
async::Task<Result<void>> resumed_events(reply_stream::ReplySink out, DispatchedTurn turn) {
  TOVAN_CO_TRY(auto lock, co_await lock_session_turn(*turn.agent->sessions(), turn.config.id, turn.cancel));
  if (!lock) {
    co_return Result<void>{};
  }
  co_return co_await dispatched_events(std::move(out), std::move(turn));
}

}  // namespace

async::Task<Result<reply_stream::ReplyStream>> dispatch_to_state_machine(std::shared_ptr<Agent> agent, conversation::Message user,
                                                           SessionConfig config, async::CancellationToken cancel,
                                                           log::Span reply_span) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto sessions = agent->sessions();
  std::string session_id = config.id;
  TOVAN_CO_TRY(auto slot, agent->coordinator()->try_begin_turn(session_id));
  tool_pipeline::TurnGuard guard = std::move(slot);
  // After the slot: a second turn of this process is refused at once rather than queued.
  TOVAN_CO_TRY(auto turn_lock, co_await lock_session_turn(*sessions, session_id, cancel));
  if (!turn_lock) {
    co_return reply_stream::ReplyStream();
  }
  TOVAN_CO_TRY_VOID(co_await close_killed_turn(*sessions, session_id));
  if (config.schedule_id) {
    auto update = sessions->update_session(session_id).schedule_id(config.schedule_id);
    auto applying = std::move(update).apply();
    auto updated = co_await std::move(applying);
    if (!updated) {
      co_return std::unexpected(session::to_error(updated.error()));
    }
  }
  auto stored = co_await sessions->add_message(session_id, std::move(user));
  if (!stored) {
    co_return std::unexpected(session::to_error(stored.error()));
  }
  agent->reset_repetition_monitor();
  if (!agent->session_naming_disabled()) {
    TOVAN_CO_TRY(auto provider, agent->provider());
    agent->start_session_naming(executor, session_id, std::move(provider));
  }
  SessionConfig run_config = config;
  TOVAN_CO_TRY(auto first, co_await agent->prepare_state_machine_turn(std::move(run_config), cancel, reply_span));
  DispatchedTurn turn{std::move(config), std::move(agent), std::move(guard), std::move(cancel), std::move(first),
                      false, std::move(reply_span)};
  co_return hold_turn_lock(executor, reply_stream::ReplyStream::spawn(executor, dispatched_events, std::move(turn)),
                           std::move(*turn_lock));
}

async::Task<reply_stream::ReplyStream> Agent::resume_state_machine_turn(SessionConfig config, async::CancellationToken cancel,
                                                          tool_pipeline::TurnGuard permit, bool prepare_first) {
  auto executor = co_await boost::asio::this_coro::executor;
  // Nothing runs before the first pull; dropping the stream unpulled just frees the permit.
  DispatchedTurn turn{std::move(config), shared_from_this(), std::move(permit), std::move(cancel), std::nullopt,
                      prepare_first, log::Span{}};
  co_return reply_stream::ReplyStream::spawn(executor, resumed_events, std::move(turn));
}

}  // namespace tovan::agent
