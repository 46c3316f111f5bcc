// The agent's start of the background session naming.

#include "tovan/agent/agent.hpp"

namespace tovan::agent {

// Gathers the task's parts and passes session_naming_disabled_ along with them; the returned bool
// is the naming task's own answer to whether it started.
bool Agent::start_session_naming(const async::Executor& ex, std::string session_id, provider::ProviderPtr provider) {
  session_naming_task::SessionNamingTask task;
  task.session_id = std::move(session_id);
  task.sessions = options_.sessions;
  task.provider = std::move(provider);
  task.events = options_.session_name_events;
  return session_naming_task::start_session_naming(ex, std::move(task), session_naming_disabled_);
}

}  // namespace tovan::agent
