#pragma once
// The summarize extension: one tool that reads the named files and folders of the
// session's working folder and asks the session's model, in one call without tools, for a
// summary aimed at the caller's question.

#include <memory>
#include <optional>
#include <string>

#include <tovan/extension_manager/builtin_extension.hpp>
#include <tovan/extension_manager/platform_registry.hpp>

namespace tovan::summarize {

class SummarizeExtension final : public extension_manager::BuiltinExtension {
public:
  explicit SummarizeExtension(extension_manager::PlatformExtensionContext context);

  ListToolsTask list_tools(std::string session_id, std::optional<std::string> cursor,
                           async::CancellationToken cancel_token) override;
  CallToolTask call_tool(const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
                         async::CancellationToken cancel_token) override;

private:
  extension_manager::PlatformExtensionContext context_;
};

// A fresh extension per start over its context.
[[nodiscard]] extension_manager::PlatformClientFactory summarize_client_factory();

}  // namespace tovan::summarize
