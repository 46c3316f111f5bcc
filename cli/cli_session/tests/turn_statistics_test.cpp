/*
 * Checks the text printed about a turn's speed, both the statistics block and the short elapsed
 * time. The block combines the timing measured for the turn with metrics that may be missing in
 * part, and the table shows which figure wins or what stands in when one is absent.
 */
#include "tovan/cli_session/turn_statistics.hpp"

#include <gtest/gtest.h>

namespace tovan::cli_session {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

TEST(TurnStatistics, LayoutsByWhatWasReported) {
  // The first value is the length of the whole turn, the second the time until the first text, if
  // there was one.
  const TurnTiming timed{Seconds(4.0), Seconds(0.5)};
  const TurnTiming no_text{Seconds(4.0), std::nullopt};
  LocalInference loaded{120.0, 1500.0, 2000.0, 50, DraftStatistics{"tiny", 40, 30, 10, 5, 0.75}};
  LocalInference unloaded{std::nullopt, std::nullopt, std::nullopt, 8, std::nullopt};
  struct Case {
    const char* what;
    TurnTiming timing;
    std::optional<InferenceMetrics> metrics;
    const char* expected;
  };
  // The rate uses the turn's length unless the local model reports its own generation time: 20
  // tokens over 4 s give 5.00, while 50 tokens over 2000 ms give 25.00. Without that time, 8
  // tokens over 4 s give 2.00.
  const Case cases[] = {
      {"no metrics", no_text, std::nullopt,
       "\nStats:\n  Time to first token: unavailable\n  Tokens/sec: unavailable\n"},
      {"reported output tokens over the whole turn", timed, InferenceMetrics{20, std::nullopt},
       "\nStats:\n  Time to first token: 0.50s\n  Tokens/sec: 5.00\n  Output tokens: 20\n"},
      {"a negative count is no count", timed, InferenceMetrics{-1, std::nullopt},
       "\nStats:\n  Time to first token: 0.50s\n  Tokens/sec: unavailable\n"},
      {"a local model with its load time and draft figures", timed, InferenceMetrics{std::nullopt, loaded},
       "\nStats:\n  Model load: 1.50s\n  Generation time to first token: 0.12s\n"
       "  End-to-end time to first token: 0.50s\n  Tokens/sec: 25.00\n  Output tokens: 50\n"
       "  Draft accept rate: 75.0%\n  Draft tokens: 40 accepted: 30 target verified: 10 rounds: 5\n"
       "  Draft model: tiny\n"},
      {"a local model without load time falls back to the first text", timed,
       InferenceMetrics{std::nullopt, unloaded},
       "\nStats:\n  Time to first token: 0.50s\n  Tokens/sec: 2.00\n  Output tokens: 8\n"},
      {"and without text either", no_text, InferenceMetrics{std::nullopt, unloaded},
       "\nStats:\n  Time to first token: unavailable\n  Tokens/sec: 2.00\n  Output tokens: 8\n"},
      {"a zero duration gives a zero rate", TurnTiming{Seconds(0), std::nullopt}, InferenceMetrics{9, std::nullopt},
       "\nStats:\n  Time to first token: unavailable\n  Tokens/sec: 0.00\n  Output tokens: 9\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_statistics(c.timing, c.metrics), c.expected) << c.what;
  }
}

TEST(TurnStatistics, ElapsedTimeUnderAndOverAMinute) {
  EXPECT_EQ(format_elapsed(Seconds(1.234)), "1.23s");
  // The form is chosen before rounding, so a value just under a minute prints as 60.00s.
  EXPECT_EQ(format_elapsed(Seconds(59.999)), "60.00s");
  EXPECT_EQ(format_elapsed(Seconds(60)), "1m 00s");
  // Whole seconds are cut off, not rounded: 125.9 leaves 5.9 after two minutes and prints 05.
  EXPECT_EQ(format_elapsed(Seconds(125.9)), "2m 05s");
}

}  // namespace
}  // namespace tovan::cli_session
