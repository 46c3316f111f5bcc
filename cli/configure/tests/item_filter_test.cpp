/*
 * Table tests for the label filter of the configure lists. One table checks the scores of
 * jaro_winkler to within 1e-5; the other checks filter_items, which returns indices into the label
 * list in the order to show them.
 */
#include "tovan/configure/item_filter.hpp"

#include <gtest/gtest.h>

namespace tovan::configure {
namespace {

TEST(ItemFilter, SimilarityFollowsJaroWinkler) {
  struct Case {
    const char* a;
    const char* b;
    double expected;
  };
  // "crate" and "trace" share r, a and e in reach of each other: (3/5 + 3/5 + 1) / 3 = 0.7333,
  // with no common prefix to raise it.
  const Case cases[] = {
      {"martha", "marhta", 0.961111},  {"dwayne", "duane", 0.84},  {"dixon", "dicksonx", 0.813333},
      {"crate", "trace", 0.733333},    {"abc", "xyz", 0.0},        {"", "", 1.0},
      {"", "a", 0.0},                  {"héllo", "héllo", 1.0},    {"ab", "ba", 0.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(jaro_winkler(c.a, c.b), c.expected, 1e-5) << c.a << " / " << c.b;
}

TEST(ItemFilter, TypedTextNarrowsAndOrdersTheLabels) {
  const std::vector<std::string> labels = {"Open Router", "Anthropic", "OpenAI", "Ollama", "Amazon Bedrock"};
  struct Case {
    const char* typed;
    std::vector<std::size_t> shown;
  };
  // Blank text keeps the whole list in its own order. "OPEN" ignores case and puts OpenAI (2)
  // ahead of Open Router (0).
  const Case cases[] = {
      {"", {0, 1, 2, 3, 4}},
      {"   ", {0, 1, 2, 3, 4}},
      {"OPEN", {2, 0}},
      // Every typed word in the label puts it first; "ollama" stays on similarity alone (0.625).
      {"bed amaz", {4, 3}},
      {"zzz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_items(labels, c.typed), c.shown) << '"' << c.typed << '"';
}

}  // namespace
}  // namespace tovan::configure
