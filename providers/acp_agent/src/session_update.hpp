#pragma once
// The agent's "session/update" notifications: state that follows the agent (mode, effort
// option, context size) and, while a prompt runs, the items of its update channel. Never
// waits and never fails: what it cannot use it drops.

#include <map>
#include <string>
#include <vector>

#include "client_state.hpp"

namespace tovan::acp_agent {

// Agent mode id to the approval modes that name it.
using AgentModes = std::map<std::string, std::vector<TovanMode>>;

void on_session_update(SharedCells& cells, const AgentModes& modes, const Json& params);

}  // namespace tovan::acp_agent
