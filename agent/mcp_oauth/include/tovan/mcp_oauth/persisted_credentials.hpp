#pragma once
// The OAuth credentials a remote MCP server granted, kept per extension among the
// configuration's secrets ("oauth_creds_<name>") so a later connection can reuse or
// refresh them, and the small tests that decide between reuse, refresh and a new sign-in.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tovan/base/json.hpp"

namespace tovan::mcp_oauth {

using ::tovan::Json;

// An access-token response as the token endpoint sent it.
struct TokenResponse {
  std::string access_token;
  std::string token_type;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::vector<std::string>> scope;
  // Every other member, as it came.
  Json extra = Json::object();

  // Reads a token endpoint's answer: access_token and token_type required.
  static std::expected<TokenResponse, std::string> from_json(const Json& j);
  [[nodiscard]] Json to_json() const;
};

struct OAuthCredentials {
  std::string client_id;
  std::optional<TokenResponse> token_response;
  std::vector<std::string> granted_scopes;
  std::optional<std::uint64_t> token_received_at;
  std::optional<std::string> issuer;
};

struct PersistedCredentials {
  OAuthCredentials credentials;
  std::optional<std::vector<std::string>> requested_scopes;

  static std::expected<PersistedCredentials, std::string> from_json(const Json& j);
  [[nodiscard]] Json to_json() const;
};

// A pre-registered OAuth client: from the extension's configuration, or the environment.
struct McpOAuthClientConfig {
  std::string client_id;
  std::vector<std::string> scopes;
  std::optional<std::string> client_secret;
};

// The record of one extension. Holds only the name; every store of a name addresses the
// same record.
class ConfigCredentialStore {
public:
  explicit ConfigCredentialStore(std::string extension_name) : name_(std::move(extension_name)) {}

  [[nodiscard]] std::string key() const { return "oauth_creds_" + name_; }
  [[nodiscard]] const std::string& name() const { return name_; }

  // None when nothing readable is stored.
  [[nodiscard]] std::optional<OAuthCredentials> load() const;
  [[nodiscard]] std::optional<PersistedCredentials> load_persisted() const;
  // Keeps the requested scopes of the stored record.
  [[nodiscard]] std::expected<void, std::string> save(const OAuthCredentials& credentials) const;
  [[nodiscard]] std::expected<void, std::string> save_persisted(
      const OAuthCredentials& credentials, const std::optional<std::vector<std::string>>& requested_scopes) const;
  [[nodiscard]] std::expected<void, std::string> clear() const;

private:
  std::string name_;
};

[[nodiscard]] bool scopes_need_reauthorization(const std::optional<McpOAuthClientConfig>& client,
                                               const std::optional<std::vector<std::string>>& requested,
                                               const std::vector<std::string>& granted);
// `now` in whole seconds since the epoch.
[[nodiscard]] bool token_needs_refresh(const OAuthCredentials& credentials, std::uint64_t now);
[[nodiscard]] bool token_needs_refresh(const OAuthCredentials& credentials);
[[nodiscard]] bool fill_missing_token_scopes(TokenResponse& token, const std::vector<std::string>& granted);
[[nodiscard]] std::vector<std::string> choose_granted_scopes(const std::optional<std::vector<std::string>>& token_scopes,
                                                             const std::vector<std::string>& previous);

[[nodiscard]] std::uint64_t unix_now();
[[nodiscard]] std::vector<std::string> split_scopes(const std::string& text);
[[nodiscard]] std::string join_scopes(const std::vector<std::string>& scopes);

}  // namespace tovan::mcp_oauth
