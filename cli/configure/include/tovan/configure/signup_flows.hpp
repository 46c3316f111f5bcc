#pragma once
// The browser sign-ups of the first-time setup: the user signs in to OpenRouter or the
// Tetrate Agent Router Service, the service's redirect brings a code to a server on this
// machine, the code is exchanged for an API key, and the provider is configured with it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>


#include "tovan/async/task.hpp"
#include "tovan/base/error.hpp"
#include "tovan/configure/dialog_prompts.hpp"
#include "tovan/oauth_callback/callback_listener.hpp"

namespace tovan::configure {

enum class SignupService { OpenRouter, Tetrate };

// The callback server's answer to one redirect: an error page (400, the service's error
// escaped), the success page (200, the first code delivered), or the invalid page (400).
oauth_callback::CallbackPage signup_callback(SignupService service, const oauth_callback::Query& query,
                                    oauth_callback::CodeSlot<std::string>& slot);

// 128 characters of A-Z, a-z, 0-9 and their S256 challenge.
struct SignupPkce {
  std::string verifier;
  std::string challenge;
};
Result<SignupPkce> signup_pkce();


// OPENROUTER_SIGNUP_URL / TETRATE_SIGNUP_URL, else the service's public web host.
std::string signup_web_host(SignupService service);

// The browser part: the API key, or why there is none.
async::Task<Result<std::string>> run_signup_sign_in(SignupService service);

// The whole sign-up as the configure dialog runs it.
async::Task<Result<void>> run_openrouter_signup(DialogPrompts& prompts);
async::Task<Result<void>> run_tetrate_signup(DialogPrompts& prompts);

}  // namespace tovan::configure
