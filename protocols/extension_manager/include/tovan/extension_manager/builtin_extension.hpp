#pragma once
// The base of every extension built into the program that runs in-process (todo,
// developer, summon and the rest): it holds the server information the extension
// answers get_info with, built the one way they share unless an extension needs more.
// The extension adds its tools (list_tools, call_tool) and whatever else it serves.

#include <optional>
#include <string>
#include <string_view>

#include <tovan/mcp/records.hpp>
#include <tovan/mcp_client/mcp_client_trait.hpp>

namespace tovan::extension_manager {

// Whether the server information offers tools.
enum class Capabilities { tools, none };

// The server information of a built-in extension: the latest protocol version, version
// "1.0.0", the name and title, the instructions, and the tools capability unless `none`.
[[nodiscard]] mcp::InitializeResult builtin_descriptor(std::string_view name, std::string_view title,
                                                       std::optional<std::string> instructions,
                                                       Capabilities capabilities = Capabilities::tools);

class BuiltinExtension : public mcp_client::McpClientTrait {
public:
  using ListToolsTask = async::Task<mcp_client::ServiceResult<mcp::ListToolsResult>>;
  using CallToolTask = async::Task<mcp_client::ServiceResult<mcp::CallToolResult>>;

  [[nodiscard]] const mcp::InitializeResult* get_info() const final { return &info_; }

protected:
  explicit BuiltinExtension(mcp::InitializeResult info) : info_(std::move(info)) {}
  BuiltinExtension(std::string_view name, std::string_view title, std::optional<std::string> instructions,
                   Capabilities capabilities = Capabilities::tools)
      : info_(builtin_descriptor(name, title, std::move(instructions), capabilities)) {}

private:
  mcp::InitializeResult info_;
};

}  // namespace tovan::extension_manager
