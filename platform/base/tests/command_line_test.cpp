/*
 * Checks how a command line is cut into words and that a quote left open is an error.
 */
#include "tovan/base/command_line.hpp"

#include <gtest/gtest.h>

namespace tovan::base {
namespace {

using Words = std::vector<std::string>;

TEST(SplitCommandLine, QuotesApostrophesAndSpaces) {
  // An apostrophe inside a word is literal, but a double quote there opens a span: a"b c"d is one
  // word. Empty quotes yield no word.
  const struct {
    std::string_view text;
    Words words;
  } cases[] = {
      {"it's \"a b\" 'c d'", {"it's", "a b", "c d"}},
      {"  x \t\n y  ", {"x", "y"}},
      {"\"\"", {}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
      {"back\\slash", {"back\\slash"}},
      {"x\u3000y", {"x", "y"}},  // ideographic space separates too
      {"", {}},
  };
  for (const auto& c : cases) {
    auto got = split_command_line(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.words) << c.text;
  }
}

TEST(SplitCommandLine, OpenQuoteFails) {
  // In the last text the single quotes are plain characters within the open double quote.
  for (std::string_view text : {"\"a b", "'a", "x \"y 'z'"}) {
    EXPECT_EQ(split_command_line(text).error(), "Unmatched quote in command") << text;
  }
}

}  // namespace
}  // namespace tovan::base
