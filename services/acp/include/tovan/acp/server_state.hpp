#pragma once
// The state one ACP connection shares with all its handlers (`AcpServerAgent`, defined
// in server_agent.hpp). Handlers that need none of it take it as an opaque shared handle.

#include <memory>

namespace tovan::acp::server {

class AcpServerAgent;
using SharedServerState = std::shared_ptr<AcpServerAgent>;

}  // namespace tovan::acp::server
