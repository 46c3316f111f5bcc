/*
 * Checks the text and equality of ProviderError values. One table builds each kind listed and
 * compares its display text, both directly and after conversion with to_error, so the wording a
 * user sees cannot drift between the two. A second test covers the optional retry delay.
 */
#include "tovan/provider/provider_error.hpp"

#include <gtest/gtest.h>

namespace tovan::provider {
namespace {

TEST(ProviderError, DisplayPrefixesEveryKind) {
  struct Case {
    ProviderError error;
    const char* text;
  };
  const Case cases[] = {
      {ProviderError::not_configured(), "Provider is not configured"},
      {ProviderError::authentication("x"), "Authentication error: x"},
      {ProviderError::context_length_exceeded("x"), "Context length exceeded: x"},
      {ProviderError::rate_limit_exceeded("x"), "Rate limit exceeded: x"},
      {ProviderError::server_error("x"), "Server error: x"},
      {ProviderError::network_error("x"), "Network error: x"},
      {ProviderError::request_failed("x"), "Request failed: x"},
      {ProviderError::invalid_value("x"), "Invalid value: x"},
      {ProviderError::execution_error("x"), "Execution error: x"},
      {ProviderError::usage_error("x"), "Usage data error: x"},
      {ProviderError::not_implemented("x"), "Unsupported operation: x"},
      {ProviderError::endpoint_not_found("x"), "Endpoint not found (404): x"},
      {ProviderError::credits_exhausted("x"), "Credits exhausted: x"},
      {ProviderError::refusal("x"), "Provider refused request: x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.text);
    // The conversion must carry the full prefixed text, not just the "x" detail.
    EXPECT_EQ(to_error(c.error).message(), c.text);
  }
}

// A missing delay and a delay of zero are different answers, so equality has to compare the
// optional itself. Treating a missing delay as zero would make the two errors equal.
TEST(ProviderError, AbsentDelayDiffersFromZero) {
  auto none = ProviderError::rate_limit_exceeded("x");
  auto zero = ProviderError::rate_limit_exceeded("x", std::chrono::nanoseconds(0));
  EXPECT_NE(none, zero);
  EXPECT_EQ(none.debug(), "RateLimitExceeded(\"x\", retry_delay: None)");
}

}  // namespace
}  // namespace tovan::provider
