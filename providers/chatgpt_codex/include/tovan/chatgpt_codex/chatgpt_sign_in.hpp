#pragma once
// The ChatGPT subscription sign-in: authorization code with PKCE in the user's browser,
// the redirect caught on 127.0.0.1:1455, the code exchanged for tokens, and the account
// id read from them. One sign-in per process; a second is refused at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tovan/async/async_mutex.hpp"
#include "tovan/chatgpt_codex/chatgpt_tokens.hpp"
#include "tovan/chatgpt_codex/jwt_verification.hpp"
#include "tovan/oauth_callback/callback_listener.hpp"

namespace tovan::chatgpt_codex {

inline constexpr std::uint16_t kCallbackPort = 1455;
inline constexpr std::string_view kCallbackPath = "/auth/callback";
inline constexpr std::string_view kClientId = "oih_KUjekKUC61h8HfJnWv2mirrk";
inline constexpr std::string_view kRedirectUri = "http://localhost:1455/auth/callback";
inline constexpr std::string_view kScopes = "openid profile email offline_access";
inline constexpr std::string_view kDefaultIssuer = "https://auth.openai.com";

// The setting `key` without its trailing slashes when set and not empty, else `fallback`.
std::string configured_base_url(std::string_view key, std::string_view fallback);

// CHATGPT_CODEX_ISSUER, else the public issuer.
std::string issuer_base_url();

// The form posted to the issuer's token endpoint and its answer read; a status outside
// 2xx fails as "<failure> (<status>): <body>".
Task<Result<TokenResponse>> token_request(std::string form, std::string failure);

struct ChatGptAuthState {
  JwksCache jwks;
  async::AsyncMutex sign_in_lock;
};
// One per process, made on first use.
ChatGptAuthState& auth_state();

std::string authorization_url(std::string_view challenge, std::string_view state);

// The code, or the failure text the handler found.
using CallbackOutcome = std::expected<std::string, std::string>;
// The page of one callback; it hands the outcome to the flow once it is written (the flow
// stops the listener as soon as it hears), and only the first outcome counts.
oauth_callback::CallbackPage handle_callback(const oauth_callback::Query& query, std::string_view expected_state,
                                             const std::shared_ptr<oauth_callback::CodeSlot<CallbackOutcome>>& slot);
std::string success_page();
std::string failure_page(std::string_view message);

Task<std::optional<std::string>> account_id_from_tokens(const TokenData& tokens, JwksCache& jwks);

Task<Result<TokenData>> perform_oauth_flow(ChatGptAuthState& state);
// The same with the wait for the browser bounded by `wait` rather than five minutes.
Task<Result<TokenData>> perform_oauth_flow(ChatGptAuthState& state, std::chrono::steady_clock::duration wait);

}  // namespace tovan::chatgpt_codex
