#pragma once
// The state one ACP server shares with all its handlers. Only the server defines it;
// handlers that need none of it take it as an opaque shared handle.

#include <memory>

namespace tovan::acp::server {

class ServerState;
using SharedServerState = std::shared_ptr<ServerState>;

}  // namespace tovan::acp::server
