#pragma once
// The autovisualiser as one of the program's built-in servers.

#include <memory>

#include <tovan/mcp_builtin/builtin_server.hpp>

namespace tovan::autovisualiser {

// A fresh server each start: tiles from the environment, the cache folder under the
// built-in servers' cache folder (none without a home folder).
std::shared_ptr<const mcp_builtin::BuiltinServer> make_builtin_autovisualiser();

}  // namespace tovan::autovisualiser
