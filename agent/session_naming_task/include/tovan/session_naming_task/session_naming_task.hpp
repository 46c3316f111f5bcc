#pragma once
// Naming a session in the background after a reply: the session store generates and
// stores the name, and the result goes to the front end when the agent has a channel
// for client events. The reply never waits for it and never sees its failures.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tovan/async/channel.hpp"
#include "tovan/async/spawn.hpp"
#include "tovan/provider/provider.hpp"
#include "tovan/session/session_manager.hpp"
#include "tovan/session/session_storage.hpp"

namespace tovan::session_naming_task {

using SessionNameEvents = async::Sender<session::SessionNameUpdate>;

using NamingRoutine = std::function<async::Task<session::Result<std::optional<session::SessionNameUpdate>>>(
    session::SessionManager, std::string, provider::ProviderPtr)>;

struct SessionNamingTask {
  std::string session_id;
  std::shared_ptr<session::SessionManager> sessions;
  provider::ProviderPtr provider;
  std::optional<SessionNameEvents> events;  // absent: the name is stored, nothing published
  NamingRoutine routine;                    // the session store's own naming when empty
};

// Runs the task to its end; every failure is a warning in the log.
async::Task<void> run_session_naming(SessionNamingTask task);

// Detaches the task on `ex` unless naming is disabled for the agent. True when started.
bool start_session_naming(const async::Executor& ex, SessionNamingTask task, bool naming_disabled);

}  // namespace tovan::session_naming_task
