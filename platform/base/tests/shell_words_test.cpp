#include "tovan/base/shell_words.hpp"

#include <gtest/gtest.h>

namespace tovan::base {
namespace {

using SplitWords = std::optional<std::vector<std::string>>;

// Each text under both rule sets: a slash command's (no comments, a trailing backslash is
// broken) and a tool command's (comments, the backslash kept).
TEST(ShellWords, TheTwoRuleSetsPartOnlyAtCommentsAndATrailingBackslash) {
  const ShellWordRules tool{.comments = true, .keep_trailing_backslash = true};
  const struct {
    std::string_view text;
    SplitWords plain;
    SplitWords with_comments;
  } cases[] = {
      {R"(a\ b 'c "d' "e \"f\" \g")", SplitWords({"a b", "c \"d", "e \"f\" \\g"}), SplitWords({"a b", "c \"d", "e \"f\" \\g"})},
      {"x '' \"\"", SplitWords({"x", "", ""}), SplitWords({"x", "", ""})},
      {"one\\\ntwo \"a\\\nb\"", SplitWords({"onetwo", "ab"}), SplitWords({"onetwo", "ab"})},
      {"ls # all\nwc a#b", SplitWords({"ls", "#", "all", "wc", "a#b"}), SplitWords({"ls", "wc", "a#b"})},
      {"dir\\", std::nullopt, SplitWords({"dir\\"})},
      {"\"esc\\", std::nullopt, std::nullopt},
      {"'open", std::nullopt, std::nullopt},
      {" \t\n", std::vector<std::string>{}, std::vector<std::string>{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell_words(c.text), c.plain) << c.text;
    EXPECT_EQ(shell_words(c.text, tool), c.with_comments) << c.text;
  }
}

// A quoted word reads back as itself, whatever it holds.
TEST(ShellWords, AQuotedWordReadsBackAsItself) {
  for (const std::string word : {"", "plain", "it's", "''", "a b\tc\nd", "$HOME `x` \"q\" \\", "#no comment"}) {
    EXPECT_EQ(shell_words(shell_quoted(word), {.comments = true}), SplitWords({word})) << shell_quoted(word);
  }
  EXPECT_EQ(shell_quoted("it's"), "'it'\\''s'");
}

}  // namespace
}  // namespace tovan::base
