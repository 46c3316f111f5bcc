#pragma once
// The summarize extension: one tool that reads the named files and folders of the
// session's working folder and asks the session's model, in one call without tools, for a
// summary aimed at the caller's question.

#include <memory>
#include <optional>
#include <string>

#include <tovan/extension_manager/platform_registry.hpp>
#include <tovan/mcp_client/mcp_client_trait.hpp>

namespace tovan::summarize {

class SummarizeExtension final : public mcp_client::McpClientTrait {
public:
  explicit SummarizeExtension(extension_manager::PlatformExtensionContext context);

  async::Task<mcp_client::ServiceResult<mcp::ListToolsResult>> list_tools(std::string session_id,
                                                                          std::optional<std::string> cursor,
                                                                          async::CancellationToken cancel_token) override;
  async::Task<mcp_client::ServiceResult<mcp::CallToolResult>> call_tool(const mcp_client::ToolCallContext& ctx,
                                                                        std::string name,
                                                                        std::optional<Json> arguments,
                                                                        async::CancellationToken cancel_token) override;
  [[nodiscard]] const mcp::InitializeResult* get_info() const override { return &info_; }

private:
  extension_manager::PlatformExtensionContext context_;
  mcp::InitializeResult info_;
};

// Installs the factory under "summarize".
void install_summarize_extension();

}  // namespace tovan::summarize
