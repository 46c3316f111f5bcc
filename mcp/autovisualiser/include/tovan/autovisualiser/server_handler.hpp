#pragma once
// The autovisualiser as an MCP server handler, ready to serve over any transport.

#include <memory>

#include "tovan/autovisualiser/server.hpp"
#include "tovan/mcp_protocol/server.hpp"

namespace tovan::autovisualiser {

std::shared_ptr<mcp::ServerHandler> make_server_handler(AutoVisualiserServer server);

}  // namespace tovan::autovisualiser
