#pragma once
// The orchestrator: from inside a conversation the model lists and views agent sessions,
// starts a new agent in a folder of its choice, sends an agent a message and waits for
// its answer, and interrupts a busy one. The agents run in this process, through the
// process's execution manager; its run registry is what makes a session busy.

#include <memory>
#include <optional>
#include <string>

#include <tovan/extension_manager/builtin_extension.hpp>
#include <tovan/extension_manager/platform_registry.hpp>

namespace tovan::platform_extensions {

class OrchestratorClient final : public extension_manager::BuiltinExtension {
public:
  explicit OrchestratorClient(extension_manager::PlatformExtensionContext context);

  ListToolsTask list_tools(std::string session_id, std::optional<std::string> cursor,
                           async::CancellationToken cancel_token) override;
  CallToolTask call_tool(const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
                         async::CancellationToken cancel_token) override;

private:
  extension_manager::PlatformExtensionContext context_;
};

[[nodiscard]] extension_manager::PlatformClientFactory orchestrator_client_factory();

}  // namespace tovan::platform_extensions
