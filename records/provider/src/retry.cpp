/*
 * Works out how long to wait before a retry, decides which provider errors merit one, and offers
 * helpers to sleep and to print a duration. The wait grows exponentially from the configured
 * interval, is capped, and is then jittered with a generator kept per thread, so concurrent
 * callers share no random state.
 */
#include "tovan/provider/retry.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "tovan/os/environment.hpp"

namespace tovan::provider {

namespace {

std::uint64_t saturate_ms(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  // The maximum converts to the double 2^64, so this test catches everything the cast below could
  // not represent; such a cast would be undefined.
  if (v >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(v);
}

std::mt19937_64& thread_rng() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return rng;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

std::chrono::milliseconds RetryConfig::delay_for_attempt(std::uint64_t attempt) const {
  if (attempt == 0) {
    return std::chrono::milliseconds(0);
  }
  // Attempts count from 1: with an interval of 1000 and a multiplier of 2, attempt 3 has exponent
  // 2 and a base of 4000 ms.
  const auto exponent = static_cast<std::int32_t>(std::min<std::uint64_t>(attempt - 1, std::numeric_limits<std::int32_t>::max()));
  const double base = static_cast<double>(initial_interval_ms) * std::pow(backoff_multiplier, exponent);
  const std::uint64_t capped = std::min(saturate_ms(base), max_interval_ms);
  const std::uint64_t r = thread_rng()();
  // The top 53 bits give a fraction in [0, 1), so the factor runs from 0.8 to about 1.2. It
  // applies after the cap, so 1000 becomes roughly 800 to 1200 ms.
  const double jitter = 0.8 + static_cast<double>(r >> 11) * 0x1.0p-53 * 0.4;
  const std::uint64_t delay = saturate_ms(static_cast<double>(capped) * jitter);
  using Rep = std::chrono::milliseconds::rep;
  // Rep is signed, so a larger count is clamped here instead of turning negative.
  return std::chrono::milliseconds(static_cast<Rep>(std::min<std::uint64_t>(delay, std::numeric_limits<Rep>::max())));
}

// Needs "thinking" plus one of the three other phrases, in any letter case; "Invalid signature"
// alone does not match.
bool is_thinking_replay_error(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return contains(lower, "thinking") &&
         (contains(lower, "signature") || contains(lower, "cannot be modified") || contains(lower, "block_binding"));
}

bool should_retry(const ProviderError& error, bool transient_only) {
  switch (error.kind) {
    case ProviderErrorKind::RateLimitExceeded:
    case ProviderErrorKind::ServerError:
    case ProviderErrorKind::NetworkError:
      return true;
    case ProviderErrorKind::RequestFailed: {
      const auto& t = error.details;
      // These refusals concern the request's own content, so they are ruled out even when
      // transient_only is false.
      if (contains(t, "blocks in the latest assistant message cannot be modified") ||
          contains(t, "must remain as they were in the original response") ||
          contains(t, "Reasoning is mandatory for this endpoint") || is_thinking_replay_error(t)) {
        return false;
      }
      return !transient_only;
    }
    default:
      return false;
  }
}

namespace retry_detail {

Task<void> sleep_for(std::chrono::nanoseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

bool skip_backoff() { return os::process_environment().get("TOVAN_PROVIDER_SKIP_BACKOFF") == std::optional<std::string>("true"); }

// Whole seconds win, then milliseconds with a fraction: 2'000'000'000 gives "2s", 1'500'000'000
// gives "1500ms" and 999 gives "999ns".
std::string debug_duration(std::chrono::nanoseconds d) {
  const auto ns = d.count();
  if (ns % 1'000'000'000 == 0) return fmt::format("{}s", ns / 1'000'000'000);
  if (ns >= 1'000'000) return fmt::format("{}ms", static_cast<double>(ns) / 1e6);
  return fmt::format("{}ns", ns);
}

}  // namespace retry_detail

}  // namespace tovan::provider
