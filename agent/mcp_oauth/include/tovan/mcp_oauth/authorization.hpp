#pragma once
// The OAuth machinery of remote MCP servers: discovery of the protected resource and its
// authorization server, the client identity (pre-registered, a client-metadata document
// URL, or dynamic registration), the PKCE authorization request, the checks on the
// redirect and the code exchange, and the manager that holds the client and its tokens
// and refreshes them.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/async/async_mutex.hpp"
#include "tovan/extension_manager/streamable_http_extension.hpp"
#include "tovan/mcp_oauth/persisted_credentials.hpp"

namespace tovan::mcp_oauth {

// The parameters of a Bearer WWW-Authenticate challenge that sign-in reads.
struct WwwAuthenticate {
  std::optional<std::string> resource_metadata;
  std::optional<std::string> scope;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};
[[nodiscard]] WwwAuthenticate parse_www_authenticate(std::string_view header);

struct AuthorizationServerMetadata {
  std::optional<std::string> issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> registration_endpoint;
  std::optional<std::vector<std::string>> response_types_supported;
  std::optional<std::vector<std::string>> code_challenge_methods_supported;
  std::optional<std::vector<std::string>> token_endpoint_auth_methods_supported;
  std::optional<std::vector<std::string>> scopes_supported;
  bool client_id_metadata_document_supported = false;
  bool authorization_response_iss_parameter_supported = false;

  static AuthorizationServerMetadata from_json(const Json& j);
};

struct Discovery {
  AuthorizationServerMetadata metadata;
  // What the "resource" parameter names: the protected resource, else the server URL.
  std::string resource;
  std::optional<std::vector<std::string>> resource_scopes;
};

// Whether the protected resource `resource` covers the MCP server at `server_url`; the
// error is the metadata error's detail.
[[nodiscard]] std::expected<void, std::string> check_resource(const std::string& resource,
                                                              const std::string& server_url);
[[nodiscard]] bool same_origin(const std::string& a, const std::string& b);

async::Task<std::expected<Discovery, std::string>> discover(std::string server_url,
                                                            std::optional<std::string> challenge);

struct AuthorizationOptions {
  std::string redirect_uri;
  std::vector<std::string> scopes;
  std::optional<std::string> client_name;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> client_metadata_url;
  std::optional<std::string> application_type;
  std::optional<std::string> challenge;
};

// Holds the client and its tokens; hands each request its Authorization header and
// refreshes a token about to expire through the attached store.
class AuthorizationManager final : public extension_manager::OAuthAuthorization {
public:
  explicit AuthorizationManager(std::string server_url) : server_url_(std::move(server_url)) {}

  void attach_store(std::shared_ptr<ConfigCredentialStore> store);
  // Restored when the store holds a token for the same issuer; an issuer change clears
  // the record (or keeps a portable client-metadata client id alone).
  async::Task<std::expected<bool, std::string>> restore_from_store();
  async::Task<std::expected<TokenResponse, std::string>> refresh();
  // Refreshes under the record's refresh lock; when another connection refreshed the
  // stored record while this one waited, takes its token instead of spending the
  // refresh token again.
  async::Task<std::expected<TokenResponse, std::string>> refresh_once();
  void configure_client(std::string client_id, std::optional<std::string> client_secret);
  void set_discovery(Discovery discovery);
  void set_tokens(std::string client_id, std::optional<std::string> client_secret, TokenResponse token);
  [[nodiscard]] std::vector<std::string> current_scopes() const;
  [[nodiscard]] std::optional<TokenResponse> token() const;

  async::Task<std::optional<std::string>> authorization_header() override;

private:
  async::Task<std::expected<void, std::string>> ensure_discovery();
  [[nodiscard]] bool expired_locked() const;

  std::string server_url_;
  mutable std::mutex mutex_;
  std::shared_ptr<ConfigCredentialStore> store_;
  std::optional<Discovery> discovery_;
  std::string client_id_;
  std::optional<std::string> client_secret_;
  std::optional<TokenResponse> token_;
  std::uint64_t received_at_ = 0;
  async::AsyncMutex refresh_lock_;
};

// One authorization attempt: unauthorized, then pending (authorization URL known), then
// authorized (tokens held).
class AuthorizationState {
public:
  explicit AuthorizationState(std::string server_url);

  async::Task<std::expected<void, std::string>> start_authorization(AuthorizationOptions options);
  [[nodiscard]] std::expected<std::string, std::string> authorization_url() const;
  // The callback URL from the browser's redirect or the automatic mode.
  async::Task<std::expected<void, std::string>> handle_callback(std::string callback_url);
  void set_credentials(std::string client_id, TokenResponse token);
  struct Credentials {
    std::string client_id;
    TokenResponse token;
  };
  [[nodiscard]] std::expected<Credentials, std::string> credentials() const;
  [[nodiscard]] std::shared_ptr<AuthorizationManager> into_manager();

private:
  enum class Phase { unauthorized, pending, authorized };
  struct Pending {
    std::string verifier;
    std::string state;
    std::uint64_t created_at = 0;
    std::optional<std::string> expected_issuer;
    bool issuer_required = false;
  };

  Phase phase_ = Phase::unauthorized;
  std::string server_url_;
  std::optional<Discovery> discovery_;
  std::string redirect_uri_;
  std::string client_id_;
  std::optional<std::string> client_secret_;
  std::string url_;
  std::map<std::string, Pending> pending_;
  std::optional<TokenResponse> token_;
};

}  // namespace tovan::mcp_oauth
