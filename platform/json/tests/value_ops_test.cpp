/*
 * Checks two operations on parsed values: strict_equal, which compares more finely than the
 * library's own equality, and swap_remove, which deletes a key by moving the last member into its
 * place. Results are compared as written text, since that shows member order.
 */
#include <gtest/gtest.h>

#include "tovan/json/json.hpp"

namespace tovan::json {
namespace {

// Takes the result unchecked, so the text must be valid JSON.
Json v(std::string_view text) { return *parse(text); }

TEST(StrictEqual, IntegersAndFloatsDiffer) {
  EXPECT_TRUE(v("1") == v("1.0"));  // the library's own equality does not tell them apart
  EXPECT_FALSE(strict_equal(v("1"), v("1.0")));
  EXPECT_FALSE(strict_equal(v("[1]"), v("[1.0]")));
  EXPECT_FALSE(strict_equal(v(R"({"a":{"b":0}})"), v(R"({"a":{"b":0.0}})")));
  EXPECT_TRUE(strict_equal(v("1.0"), v("1e0")));
  EXPECT_TRUE(strict_equal(Json(std::int64_t{5}), Json(std::uint64_t{5})));
  // Both hold the same 64 bits, so the comparison has to heed the sign and not just the stored
  // word.
  EXPECT_FALSE(strict_equal(Json(std::int64_t{-1}), Json(std::uint64_t{18446744073709551615ULL})));
  EXPECT_TRUE(strict_equal(v(R"({"a":[1,"x",null,true]})"), v(R"({"a":[1,"x",null,true]})")));
  // Key order is part of an ordered object.
  EXPECT_FALSE(strict_equal(v(R"({"a":1,"b":2})"), v(R"({"b":2,"a":1})")));
  EXPECT_FALSE(strict_equal(v(R"({"a":1})"), v(R"({"a":1,"b":2})")));
  EXPECT_FALSE(strict_equal(v("\"1\""), v("1")));
}

TEST(SwapRemove, MovesTheLastKeyIntoThePlace) {
  struct Case {
    std::string_view before;
    std::string_view key;
    bool removed;
    std::string_view after;
  };
  // Removing the last key moves nothing. An absent key or a value that is not an object gives
  // false and leaves the value as it was.
  const Case cases[] = {
      {R"({"a":1,"K":2,"b":3,"c":{"d":4}})", "K", true, R"({"a":1,"c":{"d":4},"b":3})"},
      {R"({"a":1,"b":2,"c":3})", "c", true, R"({"a":1,"b":2})"},
      {R"({"a":1,"b":2,"c":3})", "a", true, R"({"c":3,"b":2})"},
      {R"({"a":1})", "a", true, R"({})"},
      {R"({"a":1})", "z", false, R"({"a":1})"},
      {R"([1,2])", "a", false, R"([1,2])"},
  };
  for (const Case& c : cases) {
    Json x = v(c.before);
    EXPECT_EQ(swap_remove(x, c.key), c.removed) << c.before;
    EXPECT_EQ(write(x), c.after) << c.before;
  }
  // After the move, the new key goes to the end and the moved one is still found by name.
  Json x = v(R"({"anyOf":1,"description":"File"})");
  swap_remove(x, "anyOf");
  x["type"] = "string";
  EXPECT_EQ(write(x), R"({"description":"File","type":"string"})");
  EXPECT_EQ(x.find("description")->get<std::string>(), "File");
}

}  // namespace
}  // namespace tovan::json
