// The agent's goals, steering queues and session-event hooks.

#include "tovan/agent/agent.hpp"

namespace tovan::agent {

// The goal and the grind goal sit in separate members, so setting one never touches the other, and
// each setter has a matching getter that reads the same member back.
async::Task<void> Agent::set_goal(std::optional<std::string> goal) { co_await goal_.set(std::move(goal)); }

async::Task<void> Agent::set_grind_goal(std::optional<std::string> goal) {
  co_await grind_goal_.set(std::move(goal));
}

async::Task<std::optional<std::string>> Agent::goal() { co_return co_await goal_.get(); }

async::Task<std::optional<std::string>> Agent::grind_goal() { co_return co_await grind_goal_.get(); }

// The queue is handed out as a shared pointer, so a caller can hold it across its own waits.
async::Task<std::shared_ptr<SteeringQueue>> Agent::steering_queue(std::string session_id) {
  co_return co_await steering_.queue(std::move(session_id));
}

async::Task<bool> Agent::has_pending_steering(std::string session_id) {
  co_return co_await steering_.has_pending(std::move(session_id));
}

async::Task<std::vector<conversation::Message>> Agent::take_steering_messages(std::string session_id) {
  co_return co_await steering_.drain(std::move(session_id));
}

async::Task<void> Agent::clear_steering_queue(std::string session_id) {
  co_await steering_.remove(std::move(session_id));
}

async::Task<void> Agent::emit_hook(HookEvent event, std::string session_id) {
  // Leaving here spares building a context for an event without hooks, and options_.hooks is
  // dereferenced only once this check has passed.
  if (!has_hooks(event)) {
    co_return;
  }
  auto context = HookContext::make(event, std::move(session_id));
  co_await options_.hooks->emit(std::move(context));
}

}  // namespace tovan::agent
