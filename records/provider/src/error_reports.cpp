/*
 * Turns provider errors into conversation messages, and JSON failures or plain texts into
 * execution errors; the wording around them comes from the conversation library.
 */
#include "tovan/provider/error_reports.hpp"

#include "tovan/conversation/provider_error_texts.hpp"

namespace tovan::provider {

namespace {

// A kind without a case here falls to Other, and so will a newly added kind, without a compiler
// warning because of the default.
conversation::ProviderErrorClass class_of(ProviderErrorKind kind) {
  switch (kind) {
    case ProviderErrorKind::Authentication: return conversation::ProviderErrorClass::Authentication;
    case ProviderErrorKind::ContextLengthExceeded: return conversation::ProviderErrorClass::ContextLengthExceeded;
    case ProviderErrorKind::NetworkError: return conversation::ProviderErrorClass::NetworkError;
    case ProviderErrorKind::CreditsExhausted: return conversation::ProviderErrorClass::CreditsExhausted;
    default: return conversation::ProviderErrorClass::Other;
  }
}

}  // namespace

conversation::Message message_from_provider_error(const ProviderError& error) {
  return conversation::provider_error_message(class_of(error.kind), error.display());
}

// Line and column go along only when the error carries a position; otherwise the text is built
// from the message and an empty position.
ProviderError execution_error_from(const json::Error& error) {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> position;
  if (error.position()) {
    position.emplace(error.position()->line, error.position()->column);
  }
  return ProviderError::execution_error(conversation::json_execution_error_text(error.message(), position));
}

ProviderError execution_error_from(std::string message) {
  return ProviderError::execution_error(std::move(message));
}

}  // namespace tovan::provider
