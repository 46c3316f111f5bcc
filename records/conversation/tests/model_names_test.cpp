/*
 * Checks what can be read from a model's name alone: an effort suffix split from its base name,
 * and whether the name counts as a reasoning model.
 */
#include "tovan/conversation/model_names.hpp"

#include <gtest/gtest.h>

namespace tovan::conversation {
namespace {

TEST(ModelNamesTest, EffortSuffix) {
  // A suffix is split off only in lower case and after a fitting base: gpt-5-HIGH and gpt-4o-high
  // stay whole.
  struct Case {
    const char* name;
    std::optional<std::string> base;
    EffortWord effort;
  } cases[] = {
      {"o3-high", "o3", EffortWord::High},          {"gpt-5-xhigh", "gpt-5", EffortWord::XHigh},
      {"o4-mini-none", "o4-mini", EffortWord::None}, {"grok-4.3-low", "grok-4.3", EffortWord::Low},
      {"gpt-5-HIGH", std::nullopt, EffortWord::None}, {"gpt-4o-high", std::nullopt, EffortWord::None},
      {"o3", std::nullopt, EffortWord::None},
  };
  for (const auto& c : cases) {
    auto s = effort_suffix_of(c.name);
    EXPECT_EQ(s ? std::optional<std::string>(s->base) : std::nullopt, c.base) << c.name;
    // Rows without a base carry a filler effort, which must not be compared.
    if (s) {
      EXPECT_EQ(s->effort, c.effort) << c.name;
    }
  }
}

TEST(ModelNamesTest, ReasoningByName) {
  for (const char* yes : {"claude-3-haiku", "o1", "gemini-3-pro", "vertex/gemini-3-flash", "grok-4-fast-reasoning",
                          "grok-3-mini", "GROK-4-0709"}) {
    EXPECT_TRUE(is_reasoning_model_name(yes)) << yes;
  }
  // "non-reasoning" has to win over the "reasoning" it contains.
  for (const char* no : {"my-model-non-reasoning", "grok-4-fast-non-reasoning", "gpt-4o", "llama3"}) {
    EXPECT_FALSE(is_reasoning_model_name(no)) << no;
  }
}

}  // namespace
}  // namespace tovan::conversation
