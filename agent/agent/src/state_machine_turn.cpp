// What one run of a state-machine turn is built from: provider, model configuration,
// context limit, the session's kept state and the installed engine.

#include <algorithm>

#include <boost/asio/this_coro.hpp>

#include <tovan/conversation/conversation.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/tokens/context_limit.hpp>

#include <tovan/agent/state_machine_turn.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent {

// Finds the session's kept state or creates it, with mutex_ released while the steering queue is
// awaited. All callers for one session share the same object until forget_session_run drops it.
async::Task<std::shared_ptr<SessionTurnState>> Agent::per_session_state(std::string session_id) {
  {
    std::lock_guard lock(mutex_);
    if (auto found = session_turn_states_.find(session_id); found != session_turn_states_.end()) {
      co_return found->second;
    }
  }
  // The steering queue has its own lock; take it before ours.
  auto steering = co_await steering_queue(session_id);
  // Another caller may have added the state while the queue was awaited. try_emplace then leaves
  // that entry alone, and the queue fetched here is simply dropped.
  std::lock_guard lock(mutex_);
  auto [it, inserted] = session_turn_states_.try_emplace(std::move(session_id));
  // A new entry starts as a null pointer and is filled under the same lock, so no other thread can
  // find it empty.
  if (inserted) {
    it->second = std::make_shared<SessionTurnState>();
    it->second->steering = std::move(steering);
  }
  co_return it->second;
}

// Drops only the map's reference: a run that still holds the state keeps it, while the next
// per_session_state call for this id builds a fresh one. An unknown id is ignored.
void Agent::forget_session_run(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  if (auto found = session_turn_states_.find(session_id); found != session_turn_states_.end()) {
    session_turn_states_.erase(found);
  }
}

async::Task<Result<StateMachineTurnInputs>> Agent::turn_inputs(std::string session_id) {
  TOVAN_CO_TRY(auto provider_handle, provider());
  TOVAN_CO_TRY(auto model, co_await effective_model_config(session_id));
  // Copied, because the whole model configuration is moved into the inputs further down.
  std::string model_name = model.model_name;
  TOVAN_CO_TRY(auto limit, co_await tokens::configured_context_limit(*provider_handle, std::move(model_name)));
  auto state = co_await per_session_state(std::move(session_id));
  StateMachineTurnInputs inputs;
  inputs.agent = shared_from_this();
  inputs.provider = std::move(provider_handle);
  inputs.model_config = std::move(model);
  inputs.context_limit = limit;
  inputs.steering = state->steering;
  co_return inputs;
}

async::Task<Result<reply_stream::ReplyStream>> Agent::prepare_state_machine_turn(SessionConfig config,
                                                                   async::CancellationToken cancel, log::Span span) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto sessions = options_.sessions;
  std::string session_id = config.id;
  TOVAN_CO_TRY(auto inputs, co_await turn_inputs(session_id));
  TOVAN_CO_TRY(auto engine, turn_engine());
  inputs.max_turns = config.max_turns;
  // The engine gets a copy of the token and the event stream takes the original, so one
  // cancellation reaches both.
  inputs.cancel = cancel;
  TurnBody body = engine->turn(std::move(inputs), std::move(sessions), session_id, std::move(span));
  co_return turn_event_stream(executor, std::move(session_id), std::move(body), std::move(cancel));
}

}  // namespace tovan::agent
