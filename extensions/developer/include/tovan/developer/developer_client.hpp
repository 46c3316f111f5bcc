#pragma once
// The "developer" platform extension: the tool source that gives the model its everyday
// tools (shell, write, edit, tree, read_image) and routes each call by name.

#include <memory>
#include <optional>
#include <string>

#include <tovan/extension_manager/builtin_extension.hpp>
#include <tovan/os/error.hpp>

#include "tovan/developer/shell.hpp"

namespace tovan::developer {

class DeveloperClient final : public extension_manager::BuiltinExtension {
public:
  // Creates the client's own temporary folder (removed with the client); fails only
  // when it cannot be created.
  [[nodiscard]] static os::Result<std::shared_ptr<DeveloperClient>> create();

  explicit DeveloperClient(os::TempFolder folder);

  ListToolsTask list_tools(std::string session_id, std::optional<std::string> cursor,
                           async::CancellationToken cancel_token) override;
  // Always a result: failures are results with is_error set.
  CallToolTask call_tool(const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
                         async::CancellationToken cancel_token) override;

  [[nodiscard]] const std::filesystem::path& output_folder() const { return store_.folder(); }

private:
  ShellOutputStore store_;
};

// The fixed instructions of the extension.
[[nodiscard]] const std::string& developer_instructions();

}  // namespace tovan::developer
