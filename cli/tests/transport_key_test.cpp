#include "tovan/cli/commands/transport_key.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string_view>

namespace tovan::cli {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

TEST(TransportKey, PrefixThenThirtyTwoLettersOrDigitsAndNeverTheSameTwice) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto key = generate_transport_key();
    ASSERT_EQ(key.size(), 42u) << key;
    ASSERT_TRUE(key.starts_with("tovan-acp-")) << key;
    EXPECT_EQ(key.find_first_not_of(kAlphabet, 10), std::string::npos) << key;
    EXPECT_TRUE(seen.insert(key).second) << "drawn twice: " << key;
  }
}

// A biased draw (a plain remainder, say) makes a few characters about twice as common;
// 64,000 characters put each one's count near 1,032 with a spread of about 32.
TEST(TransportKey, EveryCharacterIsAboutEquallyLikely) {
  std::map<char, int> counts;
  for (int i = 0; i < 2000; ++i) {
    const auto key = generate_transport_key();
    for (char c : std::string_view(key).substr(10)) ++counts[c];
  }
  EXPECT_EQ(counts.size(), kAlphabet.size());
  for (char c : kAlphabet) {
    EXPECT_GT(counts[c], 800) << c;
    EXPECT_LT(counts[c], 1270) << c;
  }
}

}  // namespace
}  // namespace tovan::cli
