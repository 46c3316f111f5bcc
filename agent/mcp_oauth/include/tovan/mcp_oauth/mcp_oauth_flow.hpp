#pragma once
// Signing in to one remote MCP server: stored credentials reused or refreshed when they
// still fit the client, the scopes and the authorization server; otherwise a PKCE
// authorization in the browser (or, under TOVAN_OAUTH_AUTOMATIC_CALLBACK, by following the
// authorization server's redirect directly) and the new credentials stored.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovan/extension_manager/streamable_http_extension.hpp"
#include "tovan/mcp_oauth/authorization.hpp"
#include "tovan/mcp_oauth/persisted_credentials.hpp"

namespace tovan::mcp_oauth {

// Values that take the place of TOVAN_MCP_OAUTH_CLIENT_ID, TOVAN_MCP_OAUTH_CLIENT_SECRET
// and TOVAN_MCP_OAUTH_CLIENT_METADATA_URL for one caller, so that they never reach the
// environment that child processes inherit.
struct ClientSettings {
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> client_metadata_url;
};

[[nodiscard]] std::optional<McpOAuthClientConfig> client_config_from_env(const ClientSettings& given = {});
[[nodiscard]] std::string default_client_metadata_url();
[[nodiscard]] AuthorizationOptions authorization_options(const std::string& redirect_uri,
                                                         const std::optional<McpOAuthClientConfig>& client,
                                                         const std::optional<std::string>& challenge,
                                                         const std::string& server_url,
                                                         const std::vector<std::string>& stored_scopes,
                                                         const ClientSettings& given = {});
// Fetches the authorization URL without following redirects; the Location must lead to
// the redirect URI.
async::Task<std::expected<std::string, std::string>> automatic_callback(std::string authorization_url,
                                                                        std::string redirect_uri);

async::Task<std::expected<std::shared_ptr<AuthorizationManager>, std::string>> authorize_mcp_server(
    std::string server_url, std::string name, std::optional<McpOAuthClientConfig> client,
    std::optional<std::string> challenge, ClientSettings given = {});

// The sign-in and the stored-credentials check as the extension manager uses them.
[[nodiscard]] std::shared_ptr<extension_manager::OAuthFlow> make_mcp_oauth_flow(ClientSettings given = {});
[[nodiscard]] std::shared_ptr<extension_manager::OAuthCredentialStore> stored_mcp_credentials(const std::string& name);

}  // namespace tovan::mcp_oauth
