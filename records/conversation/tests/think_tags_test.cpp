#include "tovan/conversation/think_tags.hpp"

#include <gtest/gtest.h>

namespace tovan::conversation {
namespace {

using Output = ThinkTagSplitter::Output;

TEST(ThinkTagsTest, WholeAnswers) {
  struct Case {
    std::string in, visible, thinking;
  } cases[] = {
      {"<think>abc</think>def", "def", "abc"},
      {"<THINKING a='>'>x</Thinking>y", "y", "x"},
      {"<think>a<think>b</think>c</think>d", "d", "abc"},
      {"a</think>b", "a</think>b", ""},
      {"<think/>x", "x", ""},
      {"<thinker>x", "<thinker>x", ""},
      {"<think-x>", "<think-x>", ""},
      {"1 < 2 and 3 > 2", "1 < 2 and 3 > 2", ""},
      {"<think \"a>b\" />x", "x", ""},
      {"<think>open", "", "open"},
      {"x</think >y", "x</think >y", ""},
  };
  for (const auto& c : cases) {
    const Output out = split_think_tags(c.in);
    EXPECT_EQ(out.visible, c.visible) << c.in;
    EXPECT_EQ(out.thinking, c.thinking) << c.in;
  }
}

TEST(ThinkTagsTest, TagsSplitAcrossChunks) {
  ThinkTagSplitter s;
  EXPECT_EQ(s.feed("hello <thi"), (Output{"hello ", ""}));
  EXPECT_EQ(s.buffer(), "<thi");
  EXPECT_EQ(s.feed("nk>abc"), (Output{"", "abc"}));
  EXPECT_EQ(s.feed("</thin"), (Output{"", ""}));
  EXPECT_EQ(s.feed("king>after"), (Output{"after", ""}));
  EXPECT_FALSE(s.in_thinking());

  // A lone "<" is handed out at once, so a tag cut right after it is not recognised.
  ThinkTagSplitter lone;
  EXPECT_EQ(lone.feed("x<"), (Output{"x<", ""}));
  EXPECT_EQ(lone.feed("think>y"), (Output{"think>y", ""}));

  // Every split point of a tagged answer gives the same result as one feed, as long as
  // no chunk ends in a lone "<" or "</" (neither can be told from text yet).
  const std::string text = "pre <think reason=\"a > b\">inner</think> post";
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    if (text.substr(0, cut).ends_with("<") || text.substr(0, cut).ends_with("</")) {
      continue;
    }
    ThinkTagSplitter split;
    Output a = split.feed(text.substr(0, cut));
    Output b = split.feed(text.substr(cut));
    Output c = std::move(split).finish();
    EXPECT_EQ(a.visible + b.visible + c.visible, "pre  post") << cut;
    EXPECT_EQ(a.thinking + b.thinking + c.thinking, "inner") << cut;
  }
}

TEST(ThinkTagsTest, HoldBackIsBounded) {
  ThinkTagSplitter s;
  const std::string filler(9000, 'a');
  Output first = s.feed("<think ");
  EXPECT_EQ(first, (Output{"", ""}));
  Output out = s.feed(filler);
  EXPECT_EQ(out.visible, "<think " + filler);
  EXPECT_TRUE(s.buffer().empty());
  EXPECT_LE(s.buffer().capacity(), ThinkTagSplitter::kBufferCapacity);

  // A tag longer than the limit is text.
  const std::string long_tag = "<think " + std::string(8200, 'b') + ">";
  EXPECT_EQ(split_think_tags(long_tag + "x").visible, long_tag + "x");

  ThinkTagSplitter thinking;
  thinking.feed("<think>abc <thi");
  EXPECT_EQ(std::move(thinking).finish(), (Output{"", "<thi"}));
}

TEST(ThinkTagsTest, PrefixMismatchBehavior) {
  EXPECT_EQ(prefix_mismatch_behavior_from_str("DROP_BLOCK"), PrefixMismatchBehavior::DropBlock);
  EXPECT_EQ(prefix_mismatch_behavior_from_str("Error"), PrefixMismatchBehavior::Error);
  EXPECT_EQ(prefix_mismatch_behavior_from_str("Drop-Block").error(), "unknown PrefixMismatchBehavior: 'drop-block'");
}

}  // namespace
}  // namespace tovan::conversation
