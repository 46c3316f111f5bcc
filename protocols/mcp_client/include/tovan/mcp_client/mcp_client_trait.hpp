#pragma once
// One tool source of the agent: an MCP server behind a client, or an extension that runs
// inside the agent. Used through a shared handle; the operations a source does not
// serve keep the defaults below.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/channel.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/base/error.hpp>
#include <tovan/mcp_client/tool_call_context.hpp>
#include <tovan/mcp/records.hpp>
#include <tovan/mcp/service_error.hpp>

namespace tovan::mcp_client {

using mcp::ServiceError;
template <class T>
using ServiceResult = mcp::ServiceResult<T>;

// A server notification as a subscriber receives it (progress, log messages).
using ServerNotification = mcp::Notification;
using NotificationReceiver = async::Receiver<ServerNotification>;

inline constexpr std::size_t notification_channel_capacity = 16;

class McpClientTrait {
public:
  virtual ~McpClientTrait() = default;

  virtual async::Task<ServiceResult<mcp::ListToolsResult>> list_tools(std::string session_id,
                                                                      std::optional<std::string> cursor,
                                                                      async::CancellationToken cancel_token) = 0;
  virtual async::Task<ServiceResult<mcp::CallToolResult>> call_tool(const ToolCallContext& ctx, std::string name,
                                                                    std::optional<Json> arguments,
                                                                    async::CancellationToken cancel_token) = 0;
  // The source's initialize result, or none.
  [[nodiscard]] virtual const mcp::InitializeResult* get_info() const = 0;
  // A new subscription to the server's notifications. Default: a stream that has ended.
  virtual async::Task<NotificationReceiver> subscribe_notifications();
  // Default: the instructions of get_info().
  [[nodiscard]] virtual std::optional<std::string> get_instructions() const;
  // Defaults of the resource and prompt operations: the transport-closed error at once.
  virtual async::Task<ServiceResult<mcp::ListResourcesResult>> list_resources(std::string session_id,
                                                                              std::optional<std::string> cursor,
                                                                              async::CancellationToken cancel_token);
  virtual async::Task<ServiceResult<mcp::ReadResourceResult>> read_resource(std::string uri, std::string session_id,
                                                                            async::CancellationToken cancel_token);
  virtual async::Task<ServiceResult<mcp::ListPromptsResult>> list_prompts(std::string session_id,
                                                                          std::optional<std::string> cursor,
                                                                          async::CancellationToken cancel_token);
  // Only an object in `arguments` is sent.
  virtual async::Task<ServiceResult<mcp::GetPromptResult>> get_prompt(std::string session_id, std::string name,
                                                                      Json arguments,
                                                                      async::CancellationToken cancel_token);
  // The same subscription under its other name.
  async::Task<NotificationReceiver> subscribe() { return subscribe_notifications(); }
  // Context the source wants added to the agent's turn. Default: none.
  virtual async::Task<std::optional<std::string>> get_moim(std::string session_id);
  // Ends the source's connection. Default: success at once.
  virtual async::Task<Result<void>> close();
  // Tells the source the agent's new working folder. Default: success, nothing sent.
  virtual async::Task<ServiceResult<void>> update_working_dir(std::filesystem::path working_dir);
};

}  // namespace tovan::mcp_client
