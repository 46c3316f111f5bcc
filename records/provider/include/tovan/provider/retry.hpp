#pragma once
// The retry loop providers run around one request: back-off between attempts, the
// server's delay when a rate limit names one, and one credential refresh after an
// authentication failure.

#include <chrono>
#include <concepts>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "tovan/provider/log_sink.hpp"
#include "tovan/provider/log_target.hpp"
#include "tovan/provider/provider.hpp"
#include "tovan/provider/retry_config.hpp"
#include "tovan/provider/task.hpp"

namespace tovan::provider {

namespace retry_detail {
Task<void> sleep_for(std::chrono::nanoseconds delay);
// TOVAN_PROVIDER_SKIP_BACKOFF is exactly "true".
bool skip_backoff();
std::string debug_duration(std::chrono::nanoseconds d);
}  // namespace retry_detail

// Runs `attempt` (a callable returning Task<ProviderResult<T>>) until it succeeds or the
// loop gives up; returns the success value or the last error. `provider` may be null,
// then an authentication error is not followed by a credential refresh.
template <class Attempt>
auto with_retry(Provider* provider, RetryConfig config, Attempt attempt)
    -> std::invoke_result_t<Attempt&> {
  std::uint64_t retries = 0;
  bool refreshed = false;
  for (;;) {
    auto result = co_await attempt();
    if (result) {
      co_return result;
    }
    ProviderError error = std::move(result.error());
    if (error.kind == ProviderErrorKind::Authentication && !refreshed && provider != nullptr) {
      refreshed = true;
      auto refresh = co_await provider->refresh_credentials();
      if (refresh) {
        log_event(LogLevel::Warn, kRetryLogTarget,
                  fmt::format("Credentials refreshed after auth error, retrying: {}", error.debug()));
        continue;
      }
      log_event(LogLevel::Warn, kRetryLogTarget,
                fmt::format("Credential refresh failed, returning original auth error: {}", refresh.error().debug()));
    }
    if (!should_retry(error, config.transient_only) || retries >= config.max_retries) {
      co_return std::unexpected(std::move(error));
    }
    ++retries;
    log_event(LogLevel::Warn, kRetryLogTarget,
              fmt::format("Request failed, retrying ({}/{}): {}", retries, config.max_retries, error.debug()));
    std::chrono::nanoseconds pause = config.delay_for_attempt(retries);
    if (error.kind == ProviderErrorKind::RateLimitExceeded && error.retry_delay) {
      pause = *error.retry_delay;
    }
    if (retry_detail::skip_backoff()) {
      log_event(LogLevel::Info, kRetryLogTarget, "Skipping backoff due to TOVAN_PROVIDER_SKIP_BACKOFF");
    } else {
      log_event(LogLevel::Info, kRetryLogTarget,
                fmt::format("Backing off for {} before retry", retry_detail::debug_duration(pause)));
      co_await retry_detail::sleep_for(pause);
    }
  }
}

}  // namespace tovan::provider
