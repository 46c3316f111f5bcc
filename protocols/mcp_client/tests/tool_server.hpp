#pragma once
// An MCP server of the test program's own that offers tools under a name; what it
// answers is the subclass's `on_request`.

#include <string>

#include <tovan/mcp/server.hpp>

namespace tovan::mcp_client::testing {

class ToolServer : public mcp::ServerHandler {
public:
  explicit ToolServer(std::string name) : ServerHandler(info(std::move(name))) {}

  static mcp::InitializeResult info(std::string name) {
    mcp::InitializeResult r;
    r.protocol_version = "2025-11-25";
    r.capabilities = Json{{"tools", Json::object()}};
    r.server_info.name = std::move(name);
    r.server_info.version = "1";
    return r;
  }
};

}  // namespace tovan::mcp_client::testing
