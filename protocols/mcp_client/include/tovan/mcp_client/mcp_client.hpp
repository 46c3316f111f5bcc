#pragma once
// The client of one MCP connection: requests carry the agent's metadata, wait at most
// the client's time-out or until the caller's token is cancelled (telling the server
// with one "notifications/cancelled"), and running tool calls are registered so that a
// server's question during a call can be tied to it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <tovan/async/async_mutex.hpp>
#include <tovan/mcp_client/client_handler.hpp>
#include <tovan/mcp_client/mcp_client_trait.hpp>
#include <tovan/mcp/client.hpp>
#include <tovan/mcp/transport.hpp>

namespace tovan::mcp_client {

// One request of the client: the method, its params object and the metadata to send
// with it (null for none).
struct ClientRequest {
  std::string method;
  Json params = Json::object();
  Json meta;
};

struct ConnectParams {
  std::string client_name = "tovan";
  std::filesystem::path working_dir;
  McpClientOptions options;
  std::chrono::nanoseconds timeout = std::chrono::seconds(300);
  std::unique_ptr<mcp::Transport> transport;
  std::shared_ptr<ProviderSlot> provider = std::make_shared<ProviderSlot>();
  std::shared_ptr<ActionRequiredManager> action_required;
  std::weak_ptr<ToolsCacheOwner> extension_manager;
  std::shared_ptr<ModelSettingsSource> models = environment_model_settings();
  // Bounds the handshake when set (a server that never answers would hang it).
  std::optional<std::chrono::nanoseconds> handshake_timeout;
  // Where the server's notifications go; a set of the client's own when none.
  std::shared_ptr<NotificationSubscribers> subscribers;
};

class McpClient final : public McpClientTrait {
public:
  // Starts the handler, negotiates the protocol version and runs the handshake.
  static async::Task<ServiceResult<std::shared_ptr<McpClient>>> connect(async::Executor executor,
                                                                        ConnectParams params);
  ~McpClient() override;

  // The request core: decorate, record the session, register a running tool call, hand
  // over, then wait for the answer, the time-out or the token.
  async::Task<ServiceResult<Json>> send_request(ClientRequest request, std::string session_id,
                                                async::CancellationToken cancel_token,
                                                std::optional<std::string> working_dir,
                                                std::optional<std::string> tool_call_request_id);

  async::Task<ServiceResult<mcp::ListToolsResult>> list_tools(std::string session_id,
                                                              std::optional<std::string> cursor,
                                                              async::CancellationToken cancel_token) override;
  async::Task<ServiceResult<mcp::CallToolResult>> call_tool(const ToolCallContext& ctx, std::string name,
                                                            std::optional<Json> arguments,
                                                            async::CancellationToken cancel_token) override;
  [[nodiscard]] const mcp::InitializeResult* get_info() const override;
  async::Task<NotificationReceiver> subscribe_notifications() override;
  async::Task<ServiceResult<mcp::ListResourcesResult>> list_resources(std::string session_id,
                                                                      std::optional<std::string> cursor,
                                                                      async::CancellationToken cancel_token) override;
  async::Task<ServiceResult<mcp::ReadResourceResult>> read_resource(std::string uri, std::string session_id,
                                                                    async::CancellationToken cancel_token) override;
  async::Task<ServiceResult<mcp::ListPromptsResult>> list_prompts(std::string session_id,
                                                                  std::optional<std::string> cursor,
                                                                  async::CancellationToken cancel_token) override;
  async::Task<ServiceResult<mcp::GetPromptResult>> get_prompt(std::string session_id, std::string name,
                                                              Json arguments,
                                                              async::CancellationToken cancel_token) override;
  async::Task<Result<void>> close() override;
  async::Task<ServiceResult<void>> update_working_dir(std::filesystem::path working_dir) override;

  // Requests beyond the tool-source interface.
  async::Task<ServiceResult<mcp::ListResourceTemplatesResult>> list_resource_templates(
      std::string session_id, std::optional<std::string> cursor, async::CancellationToken cancel_token);
  async::Task<ServiceResult<mcp::CompleteResult>> complete(std::string session_id, mcp::CompleteParams params,
                                                           async::CancellationToken cancel_token);
  async::Task<ServiceResult<void>> set_logging_level(std::string session_id, std::string level,
                                                     async::CancellationToken cancel_token);

  [[nodiscard]] std::chrono::nanoseconds timeout() const { return timeout_; }
  [[nodiscard]] const std::shared_ptr<McpClientHandler>& handler() const { return handler_; }

private:
  struct Service {
    std::shared_ptr<mcp::Peer> peer;
  };
  McpClient() = default;
  async::Task<ServiceResult<Json>> request_with_input(std::shared_ptr<Service> service, ClientRequest request,
                                                      async::CancellationToken cancel_token);
  template <class T>
  async::Task<ServiceResult<T>> typed(ClientRequest request, std::string session_id,
                                      async::CancellationToken cancel_token,
                                      std::optional<std::string> working_dir = std::nullopt,
                                      std::optional<std::string> tool_call_request_id = std::nullopt);

  async::AsyncMutex client_lock_;
  std::shared_ptr<Service> service_;
  std::shared_ptr<McpClientHandler> handler_;
  std::shared_ptr<NotificationSubscribers> subscribers_;
  std::optional<mcp::InitializeResult> server_info_;
  std::chrono::nanoseconds timeout_{0};
};

}  // namespace tovan::mcp_client
