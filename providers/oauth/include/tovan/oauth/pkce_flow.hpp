#pragma once
// A bearer token without asking the user for one: served from the token cache while it
// is valid, refreshed when it has expired, else a browser sign-in with PKCE whose
// redirect a loopback listener catches. One acquisition runs at a time in the process;
// later callers wait and then find the fresh token in the cache.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tovan/oauth/endpoint_discovery.hpp"
#include "tovan/oauth/token_cache.hpp"
#include "tovan/oauth_callback/callback_listener.hpp"

namespace tovan::oauth {

inline constexpr std::string_view kAttemptAlphabet = "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

struct PkceAttempt {
  AuthServerEndpoints endpoints;
  std::string client_id;
  std::string redirect_url;
  std::vector<std::string> scopes;
  std::string state;          // 16 random characters
  std::string code_verifier;  // 64 random characters

  static Result<PkceAttempt> create(AuthServerEndpoints endpoints, std::string client_id, std::string redirect_url,
                                    std::vector<std::string> scopes);
  // The discovered endpoint as it is, "?", then the PKCE query.
  [[nodiscard]] std::string authorization_url(std::string_view redirect_uri) const;
};

Result<TokenData> parse_token_response(const nlohmann::json& body, std::optional<std::string> previous_refresh_token);

// The redirect URL's own port, else TOVAN_OAUTH_CALLBACK_PORT, else 0 (any free port).
Result<std::uint16_t> callback_port(std::string_view redirect_url);

// The listener's one page for a callback; the first one that passes hands its code over.
oauth_callback::CallbackPage handle_callback(const oauth_callback::Query& query, std::string_view expected_state, oauth_callback::CodeSlot<std::string>& slot);

Task<Result<std::string>> acquire_access_token(std::string host, std::string client_id, std::string redirect_url,
                                               std::vector<std::string> scopes);
// The same with the wait for the browser bounded by `wait` rather than a minute.
Task<Result<std::string>> acquire_access_token(std::string host, std::string client_id, std::string redirect_url,
                                               std::vector<std::string> scopes,
                                               std::chrono::steady_clock::duration wait);

}  // namespace tovan::oauth
