/*
 * Builds the error texts shown when sign-in, authentication or provider setup fails. Sign-in flows
 * are told apart by an enum that selects both the callback port and the wording, while the other
 * functions put the caller's key, value or error text into a fixed sentence. Nothing here binds a
 * port or reads a setting; each function only returns a value.
 */
#include "tovan/provider/setup_errors.hpp"

#include <fmt/format.h>

#include <string>

namespace tovan::provider {

// Zero stands for a flow with no fixed port. The switch has no default, so compilers that check
// enum switches can warn when a flow is added without a port; the final return covers values
// outside the enum.
std::uint16_t callback_port(SignInFlow flow) {
  switch (flow) {
    case SignInFlow::HuggingFace: return 17863;
    case SignInFlow::Xai: return 56121;
    case SignInFlow::ChatGptSubscription: return 1455;
    case SignInFlow::Gemini: return 0;
  }
  return 0;
}

Error callback_bind_error(SignInFlow flow, std::string_view address, const std::error_code& error) {
  // Comparing with std::errc matches by meaning, so the platform's own code for a busy address
  // counts too.
  const bool in_use = error == std::errc::address_in_use;
  const auto port = callback_port(flow);
  switch (flow) {
    case SignInFlow::HuggingFace:
      return in_use ? Error(fmt::format("Hugging Face OAuth callback server failed to bind to {}: port {} is already in use",
                                        address, port))
                    : Error(fmt::format("Hugging Face OAuth callback server failed to bind to {}: {}", address,
                                        error.message()));
    // Only a busy port earns the advice about stopping another process; other bind failures carry
    // the system's message instead.
    case SignInFlow::Xai:
      return in_use ? Error(fmt::format(
                          "xAI OAuth callback server failed to bind to {}: port {} is already in use (likely another "
                          "OAuth client like Grok-CLI is bound to the same port). Stop the process using this port and "
                          "try again, or use the device-code flow.",
                          address, port))
                    : Error(fmt::format("xAI OAuth callback server failed to bind to {}: {}", address, error.message()));
    case SignInFlow::ChatGptSubscription:
      return in_use ? Error(fmt::format("OAuth callback server failed to bind to {}: port {} is already in use. Please "
                                        "stop the process using this port and try again.",
                                        address, port))
                    : Error(fmt::format("OAuth callback server failed to bind to {}: {}", address, error.message()));
    case SignInFlow::Gemini:
      // Leaves out address and port, because callback_port gives 0 for this flow and there is no
      // fixed port to name.
      return Error(fmt::format("OAuth callback server failed to bind: {}", error.message()));
  }
  return Error(error.message());
}

Error missing_setting_error(std::string_view key) {
  return Error(fmt::format("Did not find {} in the environment, the config file or the secrets file", key));
}

Error azure_token_error(std::string_view error_text) {
  return Error(fmt::format("Failed to get authentication token: {}", error_text));
}

Error invalid_prefix_mismatch_behavior(std::string_view value) {
  std::string lower(value);
  // The value is reported in lower case, so "Foo" appears as 'foo'. The unsigned char cast matters
  // because tolower is undefined for negative values other than EOF.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Error(fmt::format("invalid ANTHROPIC_PREFIX_MISMATCH_BEHAVIOR: unknown PrefixMismatchBehavior: '{}'", lower));
}

Error dictation_key_missing(std::string_view key_name) {
  return Error(fmt::format("API key '{}' required for model-native dictation but not configured", key_name));
}

Error gemini_dictation_key_missing() {
  return Error("GOOGLE_API_KEY required for model-native dictation with the hosted Gemini endpoint");
}

}  // namespace tovan::provider
