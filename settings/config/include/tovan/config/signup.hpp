#pragma once
// The browser sign-up link of the hosted router provider, with its PKCE code verifier.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovan::config {

// The router service's sign-up page.
inline constexpr std::string_view kSignupPage = "https://openrouter.ai/auth";

// `length` characters drawn uniformly from A-Z, a-z and 0-9 with the kernel's random source.
[[nodiscard]] std::string signup_code_verifier(std::size_t length = 128);

// kSignupPage + "?callback=" + the encoded "http://localhost:<port>" + "&code_challenge=" +
// the encoded challenge; only letters, digits and "-._~" stay as they are.
[[nodiscard]] std::string signup_url(std::string_view code_challenge, std::uint16_t port);

}  // namespace tovan::config
