#pragma once
// Extension management from the chat: the model finds configured extensions it could
// turn on, enables or disables one in the running agent, and lists and reads the
// resources other extensions publish.

#include <memory>
#include <optional>
#include <string>

#include <tovan/extension_manager/builtin_extension.hpp>
#include <tovan/extension_manager/platform_registry.hpp>

namespace tovan::platform_extensions {

class ExtensionManagerExtension final : public extension_manager::BuiltinExtension {
public:
  explicit ExtensionManagerExtension(extension_manager::PlatformExtensionContext context);

  ListToolsTask list_tools(std::string session_id, std::optional<std::string> cursor,
                           async::CancellationToken cancel_token) override;
  CallToolTask call_tool(const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
                         async::CancellationToken cancel_token) override;

private:
  using Outcome = std::expected<mcp::CallToolResult, std::string>;
  async::Task<Outcome> manage(std::string session_id, std::optional<Json> arguments);
  async::Task<Outcome> search();

  extension_manager::PlatformExtensionContext context_;
};

// True for a registry entry marked hidden, the name normalised first.
[[nodiscard]] bool is_hidden_platform_extension(std::string_view name);

[[nodiscard]] extension_manager::PlatformClientFactory extension_manager_client_factory();

}  // namespace tovan::platform_extensions
