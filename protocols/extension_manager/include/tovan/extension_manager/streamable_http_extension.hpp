#pragma once
// A remote extension over streamable HTTP: its default headers, the OAuth decisions of
// its connection (stored credentials first, then an unauthenticated attempt, then the
// sign-in when the server refuses), one fallback to the older protocol revision, and the
// reauthorizing client that signs in again when a request is refused for scope.
//
// The OAuth flow itself sits behind `OAuthFlow` and `OAuthCredentialStore`.

#include <chrono>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <tovan/async/async_mutex.hpp>
#include <tovan/extension_manager/env_resolution.hpp>
#include <tovan/extension_manager/extension_error.hpp>
#include <tovan/extension_manager/extension_start.hpp>
#include <tovan/extension_manager/mcp_client_trait.hpp>
#include <tovan/http/headers.hpp>
#include <tovan/mcp_client/mcp_client.hpp>

namespace tovan::extension_manager {

inline constexpr std::string_view default_user_agent = "llm-agent/6201";
inline constexpr std::string_view fallback_protocol_version = "2025-11-25";

struct McpOAuthSettings {
  std::string client_id;
  std::optional<std::string> client_secret;
  std::vector<std::string> scopes;
  friend bool operator==(const McpOAuthSettings&, const McpOAuthSettings&) = default;
};

// What a sign-in yields: the value of the Authorization header of each request.
class OAuthAuthorization {
public:
  virtual ~OAuthAuthorization() = default;
  virtual async::Task<std::optional<std::string>> authorization_header() = 0;
};

struct OAuthError {
  std::string message;
  std::vector<std::string> causes;
  [[nodiscard]] const std::string& short_text() const { return message; }
  // The message, then each cause after ": ".
  [[nodiscard]] std::string long_text() const;
};

class OAuthFlow {
public:
  virtual ~OAuthFlow() = default;
  virtual async::Task<std::expected<std::shared_ptr<OAuthAuthorization>, OAuthError>> authorize(
      std::optional<std::string> challenge, std::string uri, std::string name,
      std::optional<McpOAuthSettings> settings) = 0;
};

// The stored OAuth credentials of one extension.
class OAuthCredentialStore {
public:
  virtual ~OAuthCredentialStore() = default;
  // Whether credentials are stored; an error counts as none for the caller.
  virtual async::Task<std::expected<bool, std::string>> load() = 0;
  virtual async::Task<std::expected<void, std::string>> clear() = 0;
};

// Without client_id: none, or a config error when a secret key or scopes are set.
[[nodiscard]] ExtensionResult<std::optional<McpOAuthSettings>> oauth_client_settings(
    const std::optional<std::string>& client_id, const std::optional<std::string>& client_secret_key,
    const std::vector<std::string>& scopes, const EnvMap& env, const SecretSource& secrets);

// User-Agent "llm-agent/6201", then the configured headers (a later name replaces an
// earlier one, letter case aside); names and values are checked.
[[nodiscard]] ExtensionResult<http::HeaderMap> build_default_headers(const std::map<std::string, std::string>& headers);

[[nodiscard]] bool is_auth_required_error(const mcp::ServiceError& e);
[[nodiscard]] bool needs_protocol_fallback(const mcp::ServiceError& e, const std::optional<std::string>& pinned);
// The WWW-Authenticate challenge of a request refused for authorization or scope.
[[nodiscard]] std::optional<std::string> step_up_challenge(const mcp::ServiceError& e);

struct StreamableHttpParams {
  std::string uri;
  std::string name;
  std::filesystem::path working_dir;
  std::optional<McpOAuthSettings> oauth;
  std::chrono::seconds timeout{300};
  std::map<std::string, std::string> headers;
  ClientContext context;
  // Every connection of the extension offers the server's notifications to these, the
  // extension's subscribers: a tool's notifications are there before its result is.
  std::shared_ptr<mcp_client::NotificationSubscribers> subscribers;
};

struct StreamableHttpStart {
  StreamableHttpParams params;
  std::optional<std::string> socket;
  std::shared_ptr<OAuthFlow> oauth_flow;
  std::shared_ptr<OAuthCredentialStore> credentials;
};

// An authorized (or, without authorization, plain) connection attempt with the one
// protocol fallback.
async::Task<ExtensionResult<std::shared_ptr<mcp_client::McpClient>>> connect_with_auth_manager(
    std::shared_ptr<OAuthAuthorization> authorization, const StreamableHttpParams& params);

async::Task<ExtensionResult<McpClientHandle>> connect_streamable_http(StreamableHttpStart start);

// The tool source of a remote extension: forwards to its current connection and, when
// a request is refused for authorization or scope, signs in again, reconnects and asks
// once more. Its subscriptions survive the change of connection: every connection
// offers to the same subscribers.
class ReauthorizingClient final : public mcp_client::McpClientTrait {
public:
  // `client` was connected with `params.subscribers`, which are set.
  static async::Task<std::shared_ptr<ReauthorizingClient>> wrap(std::shared_ptr<mcp_client::McpClient> client,
                                                                StreamableHttpParams params,
                                                                std::shared_ptr<OAuthFlow> oauth_flow);

  async::Task<ServiceResult<mcp::ListToolsResult>> list_tools(std::string session_id,
                                                              std::optional<std::string> cursor,
                                                              async::CancellationToken cancel_token) override;
  async::Task<ServiceResult<mcp::CallToolResult>> call_tool(const mcp_client::ToolCallContext& ctx, std::string name,
                                                            std::optional<Json> arguments,
                                                            async::CancellationToken cancel_token) override;
  [[nodiscard]] const mcp::InitializeResult* get_info() const override;
  async::Task<Result<void>> close() override;
  async::Task<mcp_client::NotificationReceiver> subscribe_notifications() override;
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
  async::Task<ServiceResult<void>> update_working_dir(std::filesystem::path working_dir) override;

  static constexpr std::size_t subscription_capacity = 32;

private:
  template <class T>
  using Attempt = std::function<async::Task<ServiceResult<T>>(std::shared_ptr<mcp_client::McpClient>)>;
  template <class T>
  async::Task<ServiceResult<T>> with_step_up_retry(Attempt<T> attempt);
  async::Task<std::optional<mcp::ErrorObject>> reconnect_with_step_up(std::string challenge);
  std::shared_ptr<mcp_client::McpClient> current();

  std::optional<mcp::InitializeResult> server_info_;
  std::shared_ptr<mcp_client::NotificationSubscribers> subscribers_;
  mutable std::shared_mutex client_mutex_;
  std::shared_ptr<mcp_client::McpClient> client_;
  // Connections replaced after a step-up, closed with this one so their transfers end
  // before the runtime does.
  std::vector<std::shared_ptr<mcp_client::McpClient>> retired_;
  std::shared_mutex params_mutex_;
  StreamableHttpParams params_;
  std::shared_ptr<OAuthFlow> oauth_flow_;
  async::AsyncMutex step_up_lock_;
};

}  // namespace tovan::extension_manager
