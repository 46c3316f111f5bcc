#pragma once
// The apps extension: the model lists, creates, improves and deletes small HTML apps that
// a front end opens in windows of their own. Each app is one "<name>.html" in the data
// folder's "apps"; the content comes from a side request to the session's model.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tovan/apps/app.hpp>
#include <tovan/extension_manager/builtin_extension.hpp>
#include <tovan/extension_manager/platform_registry.hpp>

namespace tovan::platform_extensions {

class AppsExtension final : public extension_manager::BuiltinExtension {
public:
  // Makes the folder and writes the built-in clock into it when its file is missing.
  static std::expected<std::shared_ptr<AppsExtension>, std::string> create(extension_manager::PlatformExtensionContext ctx,
                                                                          std::filesystem::path folder);

  AppsExtension(std::filesystem::path folder, extension_manager::PlatformExtensionContext ctx);

  ListToolsTask list_tools(std::string session_id, std::optional<std::string> cursor,
                           async::CancellationToken cancel_token) override;
  CallToolTask call_tool(const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
                         async::CancellationToken cancel_token) override;
  async::Task<mcp_client::ServiceResult<mcp::ListResourcesResult>> list_resources(
      std::string session_id, std::optional<std::string> cursor, async::CancellationToken cancel_token) override;
  async::Task<mcp_client::ServiceResult<mcp::ReadResourceResult>> read_resource(
      std::string uri, std::string session_id, async::CancellationToken cancel_token) override;

private:
  async::Task<std::expected<mcp::CallToolResult, std::string>> create_app(std::optional<Json> arguments,
                                                                          std::string session_id);
  async::Task<std::expected<mcp::CallToolResult, std::string>> iterate_app(std::optional<Json> arguments,
                                                                           std::string session_id);

  std::filesystem::path folder_;
  extension_manager::PlatformExtensionContext ctx_;
};

// The apps folder, shared by the tools and by generation.
namespace apps_folder {
// "<folder>/<name>.html"; a name that is not one plain file name is refused.
std::expected<std::filesystem::path, std::string> app_file_path(const std::filesystem::path& folder,
                                                                const std::string& name);
std::expected<std::vector<std::string>, std::string> list_app_names(const std::filesystem::path& folder);
// "clock" is always the built-in app, whatever its file holds.
std::expected<apps::TovanApp, std::string> load_app(const std::filesystem::path& folder, const std::string& name);
// As load_app, refusing the built-in app.
std::expected<apps::TovanApp, std::string> load_modifiable_app(const std::filesystem::path& folder,
                                                               const std::string& name);
std::expected<void, std::string> save_app(const std::filesystem::path& folder, const apps::TovanApp& app);
}  // namespace apps_folder

// The event a front end hears about: {"platform_notification": {"method": "platform_event", ...}}.
mcp::CallToolResult with_platform_event(mcp::CallToolResult result, const std::string& event_type,
                                        const std::string& app_name);

// The value under `key` when it is text; else "Missing or invalid '<key>'".
std::expected<std::string, std::string> required_string_arg(const Json& arguments, const std::string& key);

[[nodiscard]] extension_manager::PlatformClientFactory apps_client_factory();

}  // namespace tovan::platform_extensions
