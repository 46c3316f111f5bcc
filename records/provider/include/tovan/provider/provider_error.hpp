#pragma once
// The one error type of every provider. Retry, compaction and the user-facing texts
// branch on its kind.

#include <chrono>
#include <optional>
#include <string>

#include "tovan/base/error.hpp"

namespace tovan::provider {

enum class ProviderErrorKind {
  NotConfigured,
  Authentication,
  ContextLengthExceeded,
  RateLimitExceeded,
  ServerError,
  NetworkError,
  RequestFailed,
  InvalidValue,
  ExecutionError,
  UsageError,
  NotImplemented,
  EndpointNotFound,
  CreditsExhausted,
  Refusal,
};

struct ProviderError {
  ProviderErrorKind kind = ProviderErrorKind::ExecutionError;
  std::string details;
  // RateLimitExceeded: the server's delay; absent is not the same as zero.
  std::optional<std::chrono::nanoseconds> retry_delay;
  // CreditsExhausted: where to buy more.
  std::optional<std::string> top_up_url;
  // Refusal: the provider's category.
  std::optional<std::string> category;

  static ProviderError not_configured() { return {ProviderErrorKind::NotConfigured, {}}; }
  static ProviderError authentication(std::string t) { return {ProviderErrorKind::Authentication, std::move(t)}; }
  static ProviderError context_length_exceeded(std::string t) {
    return {ProviderErrorKind::ContextLengthExceeded, std::move(t)};
  }
  static ProviderError rate_limit_exceeded(std::string t, std::optional<std::chrono::nanoseconds> delay = {}) {
    return {ProviderErrorKind::RateLimitExceeded, std::move(t), delay};
  }
  static ProviderError server_error(std::string t) { return {ProviderErrorKind::ServerError, std::move(t)}; }
  static ProviderError network_error(std::string t) { return {ProviderErrorKind::NetworkError, std::move(t)}; }
  static ProviderError request_failed(std::string t) { return {ProviderErrorKind::RequestFailed, std::move(t)}; }
  static ProviderError invalid_value(std::string t) { return {ProviderErrorKind::InvalidValue, std::move(t)}; }
  static ProviderError execution_error(std::string t) { return {ProviderErrorKind::ExecutionError, std::move(t)}; }
  static ProviderError usage_error(std::string t) { return {ProviderErrorKind::UsageError, std::move(t)}; }
  static ProviderError not_implemented(std::string t) { return {ProviderErrorKind::NotImplemented, std::move(t)}; }
  static ProviderError endpoint_not_found(std::string t) { return {ProviderErrorKind::EndpointNotFound, std::move(t)}; }
  static ProviderError credits_exhausted(std::string t, std::optional<std::string> url = {}) {
    ProviderError e{ProviderErrorKind::CreditsExhausted, std::move(t)};
    e.top_up_url = std::move(url);
    return e;
  }
  static ProviderError refusal(std::string t, std::optional<std::string> category = {}) {
    ProviderError e{ProviderErrorKind::Refusal, std::move(t)};
    e.category = std::move(category);
    return e;
  }

  // The text the user sees, such as "Rate limit exceeded: slow down".
  [[nodiscard]] std::string display() const;
  // A developer form with the kind and every field, for logs.
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const ProviderError&, const ProviderError&) = default;
};

// The kind's name as written in code ("RateLimitExceeded").
const char* kind_name(ProviderErrorKind kind);

Error to_error(const ProviderError& e);

// A general error value with no provider kind becomes NetworkError
// "Stream decode error: {}"; use when a stream fails for a reason of its own.
ProviderError stream_decode_error(std::string_view text);

// A stream that stopped before the mark of a finished answer (a clean close of the body, an
// agent that exited before its last record): a network error, retried like the others.
ProviderError stream_ended_early();

}  // namespace tovan::provider
