#pragma once
// Keeping a session's provider model inventory fresh: when a session's agent is made, a
// background task asks the provider for its models if its stored inventory is more than
// a day old. The session's creation never waits for it and the client never hears of it.

#include <memory>

#include <tovan/async/spawn.hpp>

namespace tovan::agent {
class Agent;
}
namespace tovan::session_record {
struct Session;
}  // namespace tovan::session_record

namespace tovan::acp::server {

class AcpServerAgent;

// Starts the refresh for the session's provider; nothing when the session has none.
void spawn_inventory_refresh(const async::Executor& executor, const AcpServerAgent& server,
                             const session_record::Session& session, std::shared_ptr<agent::Agent> agent);

}  // namespace tovan::acp::server
