#pragma once
// The "developer" platform extension: the tool source that gives the model its everyday
// tools (shell, write, edit, tree, read_image) and routes each call by name.

#include <memory>
#include <optional>
#include <string>

#include <tovan/mcp_client/mcp_client_trait.hpp>
#include <tovan/os/error.hpp>

#include "tovan/developer/shell.hpp"

namespace tovan::developer {

class DeveloperClient final : public mcp_client::McpClientTrait {
public:
  // Creates the client's own temporary folder (removed with the client); fails only
  // when it cannot be created.
  [[nodiscard]] static os::Result<std::shared_ptr<DeveloperClient>> create();

  explicit DeveloperClient(os::TempFolder folder);

  async::Task<mcp_client::ServiceResult<mcp::ListToolsResult>> list_tools(std::string session_id,
                                                                          std::optional<std::string> cursor,
                                                                          async::CancellationToken cancel_token) override;
  // Always a result: failures are results with is_error set.
  async::Task<mcp_client::ServiceResult<mcp::CallToolResult>> call_tool(const mcp_client::ToolCallContext& ctx,
                                                                        std::string name,
                                                                        std::optional<Json> arguments,
                                                                        async::CancellationToken cancel_token) override;
  [[nodiscard]] const mcp::InitializeResult* get_info() const override { return &info_; }
  [[nodiscard]] std::optional<std::string> get_instructions() const override { return info_.instructions; }

  [[nodiscard]] const std::filesystem::path& output_folder() const { return store_.folder(); }

private:
  mcp::InitializeResult info_;
  ShellOutputStore store_;
};

// The fixed instructions of the extension.
[[nodiscard]] const std::string& developer_instructions();

}  // namespace tovan::developer
