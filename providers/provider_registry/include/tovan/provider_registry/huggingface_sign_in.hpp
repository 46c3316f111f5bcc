#pragma once
// The Hugging Face browser sign-in: an authorization-code flow with PKCE, the browser's
// redirect caught by a server on 127.0.0.1:17863, then the code exchanged for tokens.
// One flow per process; the caller stores the tokens.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "tovan/base/error.hpp"
#include "tovan/oauth_callback/callback_listener.hpp"
#include "tovan/provider_registry/huggingface_tokens.hpp"

namespace tovan::provider_registry::huggingface_auth {

inline constexpr std::uint16_t kCallbackPort = 17863;
inline constexpr std::string_view kCallbackPath = "/oauth/huggingface/callback";
inline constexpr std::string_view kScope = "read-repos gated-repos inference-api";

struct Pkce {
  std::string verifier;   // 64 URL-safe characters
  std::string challenge;  // base64url(SHA-256(verifier)) without padding
  std::string state;      // 32 URL-safe characters
};
Result<Pkce> generate_pkce();
std::string code_challenge(std::string_view verifier);

std::string redirect_uri();
Result<std::string> build_authorization_url(std::string_view client_id, std::string_view challenge,
                                            std::string_view state);

// The authorization code, or the failure text.
using CallbackOutcome = std::expected<std::string, std::string>;
using CodeSlot = oauth_callback::CodeSlot<CallbackOutcome>;

// Decides the outcome from the query and answers its page; the page hands the outcome to
// the flow once it is written (the flow stops the listener as soon as it hears), and only
// the first outcome counts.
oauth_callback::CallbackPage handle_callback(const std::map<std::string, std::string>& query,
                                             std::string_view expected_state, const std::shared_ptr<CodeSlot>& slot);
std::string html_escape(std::string_view text);

// How the flow shows the URL to the user; the default runs xdg-open. False when it could
// not (the URL is then logged).
using BrowserOpener = std::function<bool(const std::string& url)>;
void set_browser_opener(BrowserOpener opener);

async::Task<Result<TokenData>> run_oauth_flow(std::string client_id);

}  // namespace tovan::provider_registry::huggingface_auth
