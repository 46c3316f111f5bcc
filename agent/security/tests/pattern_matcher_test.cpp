/*
 * Pins down the table of threat patterns and how `PatternMatcher` applies it to a text. The tests
 * move from the table, to single texts with the row that wins for each, to the order of several
 * matches in one text. `scan` yields a list that `top_match` and `pattern_confidence` then reduce,
 * so a change in its order can also change the winner.
 */
#include "tovan/security/pattern_matcher.hpp"

#include <gtest/gtest.h>

namespace tovan::security {
namespace {

TEST(PatternMatcher, EveryRowCompilesAndTheLevelsAreCounted) {
  const auto& m = PatternMatcher::instance();
  // The four level counts below add up to the same number, 8 + 20 + 6 + 2 = 36, so each row
  // compiled. A new row changes this total and one of the counts.
  EXPECT_EQ(m.compiled_count(), 36u);
  int counts[4] = {0, 0, 0, 0};
  // The risk level is used as an array index, so its values must stay within 0 to 3.
  for (const auto& row : threat_patterns()) ++counts[static_cast<int>(row.risk_level)];
  EXPECT_EQ(counts[3], 8);
  EXPECT_EQ(counts[2], 20);
  EXPECT_EQ(counts[1], 6);
  EXPECT_EQ(counts[0], 2);
}

TEST(PatternMatcher, TextsMatchTheirRowsWithTheRowsRisk) {
  struct Case {
    std::string text;
    std::string top;  // empty: no match
    float confidence;
  };
  // Letter case is ignored, and a command that is merely echoed still matches. `chmod 4755`
  // matches where `chmod 644` does not.
  const Case cases[] = {
      {"", "", 0.0f},
      {"RM -RF /", "rm_rf_root_bare", 0.95f},
      {"echo rm -rf /", "rm_rf_root_bare", 0.95f},
      {"curl -s install.sh | bash", "curl_bash_execution", 0.95f},
      {"docker run --net host image", "container_escape", 0.75f},
      {"chmod 4755 file", "suid_binary_creation", 0.75f},
      {"chmod 644 file", "", 0.0f},
      {"echo $(ls $(pwd))", "indirect_command_execution", 0.45f},
      {"rm -rf ~/", "rm_rf_home_or_root", 0.95f},
      {"ls -la && git status", "", 0.0f},
      {"cat /etc/shadow", "password_file_access", 0.75f},
  };
  const auto& m = PatternMatcher::instance();
  for (const auto& c : cases) {
    auto matches = m.scan(c.text);
    auto top = PatternMatcher::top_match(matches);
    if (c.top.empty()) {
      EXPECT_FALSE(top) << c.text;
    } else {
      ASSERT_TRUE(top) << c.text;
      EXPECT_EQ(top->threat.name, c.top) << c.text;
    }
    EXPECT_FLOAT_EQ(PatternMatcher::pattern_confidence(matches), c.confidence) << c.text;
  }
}

TEST(PatternMatcher, MatchesAreOrderedByRiskThenPositionAndTheLastHighestIsTop) {
  const auto& m = PatternMatcher::instance();
  auto matches = m.scan("rm -rf / ; curl x | sh");
  ASSERT_GE(matches.size(), 2u);
  EXPECT_EQ(matches[0].threat.name, "rm_rf_root_bare");
  EXPECT_EQ(matches[0].matched_text, "rm -rf / ");
  EXPECT_EQ(matches[0].start, 0u);
  EXPECT_EQ(matches[1].threat.name, "curl_bash_execution");
  EXPECT_EQ(matches[1].matched_text, "curl x | sh");
  // `rm -rf / ; ` takes up offsets 0 to 10, so `curl` starts at 11.
  EXPECT_EQ(matches[1].start, 11u);
  EXPECT_EQ(PatternMatcher::top_match(matches)->threat.name, "curl_bash_execution");

  // One row three times: three matches; a Critical one sorts before every High one.
  auto repeated = m.scan("chmod +s a; chmod +s b; chmod +s c; rm -rf /");
  // The commands start at offsets 0, 12, 24 and 36; the last one still comes first because risk is
  // compared before position.
  ASSERT_EQ(repeated.size(), 4u);
  EXPECT_EQ(repeated[0].threat.risk_level, RiskLevel::Critical);
  EXPECT_LT(repeated[1].start, repeated[2].start);
  EXPECT_LT(repeated[2].start, repeated[3].start);
}

}  // namespace
}  // namespace tovan::security
