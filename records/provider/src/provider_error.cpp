/*
 * Gives provider errors their texts: a bare kind name, a sentence for display, and a debug form
 * that also shows the optional fields of certain kinds. It also converts them to the general Error
 * type and builds the two errors used when a stream breaks off or cannot be decoded, both as
 * network errors.
 */
#include "tovan/provider/provider_error.hpp"

#include <fmt/format.h>

namespace tovan::provider {

// The switch has no default, so compilers that check enum switches can point out a new kind that
// was not added here. The same goes for display(). The returned names are string literals and need
// no freeing.
const char* kind_name(ProviderErrorKind kind) {
  switch (kind) {
    case ProviderErrorKind::NotConfigured: return "NotConfigured";
    case ProviderErrorKind::Authentication: return "Authentication";
    case ProviderErrorKind::ContextLengthExceeded: return "ContextLengthExceeded";
    case ProviderErrorKind::RateLimitExceeded: return "RateLimitExceeded";
    case ProviderErrorKind::ServerError: return "ServerError";
    case ProviderErrorKind::NetworkError: return "NetworkError";
    case ProviderErrorKind::RequestFailed: return "RequestFailed";
    case ProviderErrorKind::InvalidValue: return "InvalidValue";
    case ProviderErrorKind::ExecutionError: return "ExecutionError";
    case ProviderErrorKind::UsageError: return "UsageError";
    case ProviderErrorKind::NotImplemented: return "NotImplemented";
    case ProviderErrorKind::EndpointNotFound: return "EndpointNotFound";
    case ProviderErrorKind::CreditsExhausted: return "CreditsExhausted";
    case ProviderErrorKind::Refusal: return "Refusal";
  }
  return "Unknown";
}

std::string ProviderError::display() const {
  switch (kind) {
    // The only kind whose details are left out of the sentence, so text stored there shows up in
    // debug() alone.
    case ProviderErrorKind::NotConfigured: return "Provider is not configured";
    case ProviderErrorKind::Authentication: return "Authentication error: " + details;
    case ProviderErrorKind::ContextLengthExceeded: return "Context length exceeded: " + details;
    case ProviderErrorKind::RateLimitExceeded: return "Rate limit exceeded: " + details;
    case ProviderErrorKind::ServerError: return "Server error: " + details;
    case ProviderErrorKind::NetworkError: return "Network error: " + details;
    case ProviderErrorKind::RequestFailed: return "Request failed: " + details;
    case ProviderErrorKind::InvalidValue: return "Invalid value: " + details;
    case ProviderErrorKind::ExecutionError: return "Execution error: " + details;
    case ProviderErrorKind::UsageError: return "Usage data error: " + details;
    case ProviderErrorKind::NotImplemented: return "Unsupported operation: " + details;
    case ProviderErrorKind::EndpointNotFound: return "Endpoint not found (404): " + details;
    case ProviderErrorKind::CreditsExhausted: return "Credits exhausted: " + details;
    case ProviderErrorKind::Refusal: return "Provider refused request: " + details;
  }
  // Reached only for a number outside the named kinds; the details then stand without a prefix.
  return details;
}

std::string ProviderError::debug() const {
  // {:?} quotes and escapes the text, so details with quotes or line breaks stay on one line. A
  // network error with details a"b gives NetworkError("a\"b").
  std::string out = fmt::format("{}({:?}", kind_name(kind), details);
  if (kind == ProviderErrorKind::RateLimitExceeded) {
    // The field is printed even when unset, as in RateLimitExceeded("slow", retry_delay: None).
    // count() is the bare tick number, so the "ns" label is right only while retry_delay is held
    // in nanoseconds.
    out += retry_delay ? fmt::format(", retry_delay: {}ns", retry_delay->count()) : ", retry_delay: None";
  }
  if (kind == ProviderErrorKind::CreditsExhausted) {
    out += top_up_url ? fmt::format(", top_up_url: {:?}", *top_up_url) : ", top_up_url: None";
  }
  if (kind == ProviderErrorKind::Refusal) {
    out += category ? fmt::format(", category: {:?}", *category) : ", category: None";
  }
  return out + ")";
}

// Only the display sentence is carried over. Code that needs the kind, the retry delay or the
// top-up address must read them before converting.
Error to_error(const ProviderError& e) { return Error(e.display()); }

ProviderError stream_decode_error(std::string_view text) {
  return ProviderError::network_error(fmt::format("Stream decode error: {}", text));
}

ProviderError stream_ended_early() {
  return ProviderError::network_error("the stream ended before the answer was complete");
}

}  // namespace tovan::provider
