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

}  // namespace
}  // namespace tovan::base
