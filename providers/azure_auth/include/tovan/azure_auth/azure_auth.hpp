#pragma once
// The secret that authenticates requests to Azure: a fixed API key, a fixed Entra ID
// token, or tokens of the signed-in Azure command-line tool, kept until shortly before
// they expire. Copies share one cache, so all clients of a provider ask the tool once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/async/task.hpp"
#include "tovan/provider/task.hpp"

namespace tovan::azure_auth {

enum class CredentialKind { ApiKey, BearerToken, AzureCli };

struct AuthToken {
  std::string token_type;
  std::string token_value;

  friend bool operator==(const AuthToken&, const AuthToken&) = default;
};

// A failed token exchange; shown as "Token exchange failed: <text>".
struct AuthError {
  std::string text;

  [[nodiscard]] std::string display() const { return "Token exchange failed: " + text; }
};

// What the tool prints: {"accessToken", "tokenType", "expires_on" (Unix seconds)}.
struct TokenResponse {
  std::string access_token;
  std::string token_type;
  std::uint64_t expires_on = 0;
};
// Strict: all three members, the right types, nothing but white space around the value.
std::expected<TokenResponse, std::string> parse_token_response(std::string_view text);

// How long a token that expires at `expires_on` is served from the cache: its remaining
// lifetime less 30 seconds, never below zero.
std::chrono::seconds cache_lifetime(std::uint64_t expires_on, std::uint64_t now_unix);

class AzureAuth {
public:
  // A token wins over a key, a key over the tool. Callers pass only non-empty texts.
  AzureAuth(std::optional<std::string> api_key, std::optional<std::string> token, std::string resource);

  [[nodiscard]] CredentialKind kind() const { return kind_; }
  [[nodiscard]] const std::string& resource() const { return resource_; }

  async::Task<std::expected<AuthToken, AuthError>> get_token() const;
  // The next request for a token asks the tool again.
  void clear_cached_token() const;

private:
  struct Cache;

  CredentialKind kind_;
  std::string secret_;
  std::string resource_;
  std::shared_ptr<Cache> cache_;
};

}  // namespace tovan::azure_auth
