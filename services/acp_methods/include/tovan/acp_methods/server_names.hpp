#pragma once
// The program's own methods are written against one connection's server state and the
// server's helpers (session lookup, working folders, session updates); they name them as
// their own.

#include <tovan/acp/server_state.hpp>

// The client's extension records (client_extensions.hpp).
namespace tovan::acp::extensions {}

namespace tovan::acp_methods {

using namespace acp::server;
namespace server = acp::server;
namespace extensions = acp::extensions;

}  // namespace tovan::acp_methods
