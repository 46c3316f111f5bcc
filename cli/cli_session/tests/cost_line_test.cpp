/*
 * Pins the exact text and rounding of the cost line for a turn's token usage, and the cases where
 * no line is given. The expected amounts follow from prices per million tokens, with cached input
 * counted as part of the input.
 */
#include "tovan/cli_session/cost_line.hpp"

#include <gtest/gtest.h>

#include "tovan/output/console.hpp"

namespace tovan::cli_session {
namespace {

using conversation::Usage;

TEST(CostLine, ChargesCachedInputAtItsOwnPricesAndShowsTheCacheDetail) {
  const provider::Pricing plain{3.0, 15.0, std::nullopt, std::nullopt};
  struct Case {
    const char* what;
    Usage usage;
    provider::Pricing pricing;
    const char* line;
  };
  // With plain prices, 1000 * 3 + 200 * 15 = 6000 millionths, or $0.0060: cached tokens without a
  // price of their own cost the input price. With cache prices, 600 * 3 + 300 * 0.3 + 100 * 3.75 +
  // 200 * 15 = 5265 millionths, which rounds to $0.0053.
  const Case cases[] = {
      {"cache read without cache write", {1000, 200, 1200, 300, std::nullopt}, plain,
       "Cost: $0.0060 USD (1200 tokens: in 1000 (300 cache read), out 200)"},
      {"cache write present and 0", {1000, 200, 1200, 300, 0}, plain,
       "Cost: $0.0060 USD (1200 tokens: in 1000 (300 cache read), out 200)"},
      {"both cached, own prices", {1000, 200, 1200, 300, 100}, {3.0, 15.0, 0.3, 3.75},
       "Cost: $0.0053 USD (1200 tokens: in 1000 (300 cache read, 100 cache write), out 200)"},
      {"only cache write", {1000, 0, 1000, 0, 500}, plain, "Cost: $0.0030 USD (1000 tokens: in 1000 (500 cache write), out 0)"},
      {"negative counts cost nothing but show as stored", {-5, 20, 15, std::nullopt, std::nullopt}, plain,
       "Cost: $0.0003 USD (15 tokens: in -5, out 20)"},
      {"nothing counted", {}, plain, "Cost: $0.0000 USD (0 tokens: in 0, out 0)"},
  };
  output::Console plain_console;  // no terminal: no colour
  output::ScopedConsole scoped(plain_console);
  for (const auto& c : cases) {
    auto line = cost_line(c.usage, c.pricing);
    ASSERT_TRUE(line) << c.what;
    EXPECT_EQ(*line, c.line) << c.what;
  }
}

// Cache prices are optional, but lacking either main price yields no line at all.
TEST(CostLine, NeedsBothTheInputAndTheOutputPrice) {
  const Usage usage{1000, 200, 1200, std::nullopt, std::nullopt};
  EXPECT_FALSE(cost_line(usage, {std::nullopt, 15.0, std::nullopt, std::nullopt}));
  EXPECT_FALSE(cost_line(usage, {3.0, std::nullopt, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace tovan::cli_session
