#pragma once
// The failure texts of provider set-ups and browser sign-in flows, built in one place so
// every flow words them the same way.

#include <cstdint>
#include <string_view>
#include <system_error>

#include "tovan/base/error.hpp"

namespace tovan::provider {

enum class SignInFlow { HuggingFace, Xai, ChatGptSubscription, Gemini };

// The fixed loopback callback port of a flow (Gemini has none of its own: 0).
std::uint16_t callback_port(SignInFlow flow);

// The callback server could not bind `address` ("127.0.0.1:17863"); an address in use
// gets the flow's own advice.
Error callback_bind_error(SignInFlow flow, std::string_view address, const std::error_code& error);

Error missing_setting_error(std::string_view key);
Error azure_token_error(std::string_view error_text);
Error invalid_prefix_mismatch_behavior(std::string_view value);
Error dictation_key_missing(std::string_view key_name);
Error gemini_dictation_key_missing();

}  // namespace tovan::provider
