/*
 * Pins which spellings of a path share one recipe key: a trailing slash, doubled slashes and an
 * inner `.` make no difference, while a leading `./`, `..`, letter case and a missing root slash
 * do.
 */
#include "tovan/recipe/recipe_path_key.hpp"

#include <gtest/gtest.h>

namespace tovan::recipe {
namespace {

TEST(RecipePathKey, NamesOfOneFileMatchAndOthersDoNot) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/r/daily.yaml", "/r/daily.yaml/", true},
      {"/r/daily.yaml", "/r//daily.yaml", true},
      {"/r/daily.yaml", "/r/./daily.yaml", true},
      {"recipes/a.yaml", "recipes/a.yaml/", true},
      {"./a.yaml", "a.yaml", false},
      {"/r/x/../daily.yaml", "/r/daily.yaml", false},
      {"/r/Daily.yaml", "/r/daily.yaml", false},
      {"/r/daily.yaml", "r/daily.yaml", false},
  };
  for (const auto& c : cases) {
    // The streamed pair names the row, since the loop goes on after a mismatch.
    EXPECT_EQ(recipe_path_key(c.a) == recipe_path_key(c.b), c.same) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace tovan::recipe
