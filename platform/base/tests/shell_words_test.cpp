#include "tovan/base/shell_words.hpp"

#include <gtest/gtest.h>

namespace tovan::base {
namespace {

using Words = std::optional<std::vector<std::string>>;

// Each text under both rule sets: a slash command's (no comments, a trailing backslash is
// broken) and a tool command's (comments, the backslash kept).
TEST(ShellWords, TheTwoRuleSetsPartOnlyAtCommentsAndATrailingBackslash) {
  const ShellWordRules tool{.comments = true, .keep_trailing_backslash = true};
  const struct {
    std::string_view text;
    Words plain;
    Words with_comments;
  } cases[] = {
      {R"(a\ b 'c "d' "e \"f\" \g")", Words({"a b", "c \"d", "e \"f\" \\g"}), Words({"a b", "c \"d", "e \"f\" \\g"})},
      {"x '' \"\"", Words({"x", "", ""}), Words({"x", "", ""})},
      {"one\\\ntwo \"a\\\nb\"", Words({"onetwo", "ab"}), Words({"onetwo", "ab"})},
      {"ls # all\nwc a#b", Words({"ls", "#", "all", "wc", "a#b"}), Words({"ls", "wc", "a#b"})},
      {"dir\\", std::nullopt, Words({"dir\\"})},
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
