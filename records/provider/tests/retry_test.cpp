/*
 * Covers the retry policy in three layers: the delay computed for an attempt, the decision whether
 * an error is worth retrying, and with_retry, which runs an operation using both. The operations
 * are lambdas that count their calls, so a test can tell how often with_retry ran them. The
 * environment variable and the log sink are shared by the whole process, so each test that sets
 * one also clears it.
 */
#include "tovan/provider/retry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tovan/loopback/run_task.hpp"

namespace tovan::provider {
namespace {

using namespace std::chrono_literals;

// The delay starts at 1000 ms, doubles per attempt and varies by a fifth either way: attempt 3 is
// 4000 ms, hence 3200 to 4800. Attempt 6 would be 32000 ms but is capped at 30000 before the
// jitter, so a result may still reach nearly 36000.
TEST(RetryConfig, DelayStaysInJitterBandAndCap) {
  RetryConfig c;
  EXPECT_EQ(c.delay_for_attempt(0), 0ms);
  // The jitter is random, so each bound is sampled many times.
  for (int i = 0; i < 200; ++i) {
    auto d1 = c.delay_for_attempt(1);
    EXPECT_GE(d1, 800ms);
    EXPECT_LT(d1, 1200ms);
    auto d3 = c.delay_for_attempt(3);
    EXPECT_GE(d3, 3200ms);
    EXPECT_LT(d3, 4800ms);
    auto d6 = c.delay_for_attempt(6);
    EXPECT_GE(d6, 24000ms);
    EXPECT_LT(d6, 36000ms);
    // Doubling this often exceeds any integer or double, and the result must still land in the
    // capped band.
    auto huge = c.delay_for_attempt(2000);
    EXPECT_GE(huge, 24000ms);
    EXPECT_LT(huge, 36000ms);
  }
}

// request_failed is the kind that depends on the flag: it is retried by default but not when only
// transient errors are. Some of its message texts stop the retry even then, because sending the
// same request again would fail the same way.
TEST(RetryDecision, Table) {
  struct Case {
    ProviderError error;
    bool transient_only;
    bool retried;
  };
  const Case cases[] = {
      {ProviderError::server_error("x"), true, true},
      {ProviderError::network_error("x"), false, true},
      {ProviderError::rate_limit_exceeded("x"), true, true},
      {ProviderError::request_failed("bad request"), false, true},
      {ProviderError::request_failed("bad request"), true, false},
      {ProviderError::request_failed("Invalid `signature` in `thinking` block"), false, false},
      {ProviderError::request_failed("x blocks in the latest assistant message cannot be modified"), false, false},
      {ProviderError::request_failed("Reasoning is mandatory for this endpoint"), false, false},
      {ProviderError::authentication("x"), false, false},
      {ProviderError::context_length_exceeded("x"), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_retry(c.error, c.transient_only), c.retried) << c.error.debug();
  }
}

// Counts credential refreshes. Its stream is never needed, since with_retry runs the lambda it is
// given.
class CountingProvider : public Provider {
public:
  std::string_view get_name() const override { return "counting"; }
  Task<ProviderResult<MessageStreamPtr>> stream(const ModelConfig&, std::string, std::vector<conversation::Message>,
                                                std::vector<ToolDefinition>) override {
    co_return std::unexpected(ProviderError::not_implemented("stream"));
  }
  Task<ProviderResult<>> refresh_credentials() override {
    ++refreshes;
    co_return ProviderResult<>{};
  }
  int refreshes = 0;
};

// Collects log messages while in scope. The sink captures this, so the object must not be copied
// or moved, and the destructor clears the sink before lines is destroyed.
struct RecordedLog {
  std::vector<std::string> lines;
  RecordedLog() {
    set_log_sink([this](LogLevel, std::string_view, std::string_view m) { lines.emplace_back(m); });
  }
  ~RecordedLog() { set_log_sink({}); }
};

TEST(WithRetry, RetriesUntilLimitWithoutSleepingWhenSkipped) {
  setenv("TOVAN_PROVIDER_SKIP_BACKOFF", "true", 1);
  RecordedLog log;
  int calls = 0;
  auto result = loopback::run_task(with_retry(nullptr, RetryConfig{}, [&]() -> Task<ProviderResult<int>> {
    ++calls;
    co_return std::unexpected(ProviderError::server_error("boom"));
  }));
  // Cleared before the first ASSERT, which would return early on failure and leave backoff
  // switched off for later tests.
  unsetenv("TOVAN_PROVIDER_SKIP_BACKOFF");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ProviderError::server_error("boom"));
  // One first call plus the three retries of the default config; the error returned is the
  // operation's own.
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(log.lines.at(0), "Request failed, retrying (1/3): ServerError(\"boom\")");
  EXPECT_EQ(log.lines.at(1), "Skipping backoff due to TOVAN_PROVIDER_SKIP_BACKOFF");
}

TEST(WithRetry, WaitsTheServerDelayAndStopsOnSuccess) {
  unsetenv("TOVAN_PROVIDER_SKIP_BACKOFF");
  RecordedLog log;
  int calls = 0;
  const auto start = std::chrono::steady_clock::now();
  auto result = loopback::run_task(with_retry(nullptr, RetryConfig{}, [&]() -> Task<ProviderResult<int>> {
    if (++calls == 1) {
      // The delay sent with the error replaces the computed one, so the wait is 50 ms and not at
      // least 800.
      co_return std::unexpected(ProviderError::rate_limit_exceeded("slow", 50ms));
    }
    co_return 7;
  }));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 7);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 800ms);  // not the 1 s back-off
  EXPECT_EQ(log.lines.back(), "Backing off for 50ms before retry");
}

TEST(WithRetry, RefreshesCredentialsOnceAfterAuthentication) {
  CountingProvider provider;
  int calls = 0;
  auto result = loopback::run_task(with_retry(&provider, RetryConfig{}, [&]() -> Task<ProviderResult<int>> {
    ++calls;
    co_return std::unexpected(ProviderError::authentication("expired"));
  }));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ProviderErrorKind::Authentication);
  // The second call fails with the same error, and that must not start another refresh, or expired
  // credentials would loop.
  EXPECT_EQ(provider.refreshes, 1);
  EXPECT_EQ(calls, 2);  // the repeat after refresh is not counted as a retry; auth is not retried
}

TEST(WithRetry, NonRetriedErrorReturnsAtOnce) {
  int calls = 0;
  auto result = loopback::run_task(with_retry(nullptr, RetryConfig{}, [&]() -> Task<ProviderResult<int>> {
    ++calls;
    co_return std::unexpected(ProviderError::context_length_exceeded("long"));
  }));
  EXPECT_FALSE(result);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tovan::provider
