/*
 * Checks the prompts that read their answers line by line, for use without an interactive
 * terminal. A Terminal object supplies the whole input as one string, and successive prompts
 * consume it in order, so the calls and the input lines must stay in step. Questions are written
 * to standard error.
 */
#include "tovan/output/terminal_prompts.hpp"

#include <gtest/gtest.h>

#include "terminal_fixture.hpp"

namespace tovan::output {
namespace {

using testing::Terminal;

TEST(LinePromptsTest, AnswersByLineAndEndOfInputInterrupts) {
  // The lines are used up in order: "maybe" and "YES", an empty line for the default, "n", "3",
  // then "x" and an empty line. The last prompt finds no input left.
  Terminal term(false, {}, "maybe\nYES\n\nn\n3\nx\n\n");
  LinePrompts prompts;
  EXPECT_EQ(prompts.confirm("Go?", false), true);  // "maybe" asks again
  EXPECT_EQ(prompts.confirm("Go?", true), true);
  EXPECT_EQ(prompts.confirm("Go?", true), false);
  const std::vector<ChoiceEntry> entries{{"a", "Alpha", ""}, {"b", "Beta", "second"}, {std::nullopt, "Skip", ""}};
  // Entries are numbered from 1 for the user but returned as an index from 0, so the answer 3
  // gives 2.
  EXPECT_EQ(prompts.select("Pick", entries, 1), 2u);
  EXPECT_EQ(prompts.select("Pick", entries, 1), 1u);  // "x" asks again, then the initial entry
  auto interrupted = prompts.confirm("Go?", true);
  ASSERT_FALSE(interrupted);
  EXPECT_TRUE(interrupted.error().interrupted);
  // The arrow marks the initial entry, the one an empty line chooses.
  EXPECT_NE(term.err().find("? Pick\n  1. Alpha\n› 2. Beta second\n  3. Skip\n"), std::string::npos) << term.err();
}

TEST(LinePromptsTest, MultipleChoiceTakesSeveralNumbersOrNone) {
  // "9" is out of range and "2 x" is not a number: both ask again.
  Terminal term(false, {}, "3, 1 3\n9\n2 x\n\n");
  LinePrompts prompts;
  const std::vector<ChoiceEntry> entries{{"a", "Alpha", ""}, {"b", "Beta", ""}, {"c", "Gamma", "third"}};
  // Commas and spaces both separate numbers; the result is in entry order without repeats, so "3,
  // 1 3" gives 0 and 2.
  EXPECT_EQ(prompts.multi_select("Delete?", entries), (std::vector<std::size_t>{0, 2}));
  // An empty line means no entries, which is a valid answer and not an interruption.
  EXPECT_EQ(prompts.multi_select("Delete?", entries), std::vector<std::size_t>{});
  auto interrupted = prompts.multi_select("Delete?", entries);
  ASSERT_FALSE(interrupted);
  EXPECT_TRUE(interrupted.error().interrupted);
  EXPECT_NE(term.err().find("? Delete?\n  1. Alpha\n  2. Beta\n  3. Gamma third\n"), std::string::npos) << term.err();
}

}  // namespace
}  // namespace tovan::output
