/*
 * Pins how check frontmatter is decoded from YAML text: which scalars are taken as text, what
 * null, repeated and unknown keys do, and how failures are worded. The tests pass short literals
 * to decode_check_frontmatter and compare the decoded members or the error message.
 */
#include "tovan/recipe/check_frontmatter.hpp"

#include <gtest/gtest.h>

namespace tovan::recipe {
namespace {

// An empty result means success, so comparing with a message also proves that decoding failed.
std::string failure(std::string_view text) {
  auto r = decode_check_frontmatter(text);
  return r ? std::string() : r.error().message();
}

TEST(CheckFrontmatter, Members) {
  // Unquoted 4 and 5 become text because their members are texts. The key turn_limit, with an
  // underscore, is an unknown key: its 3 neither replaces the 10 nor counts as a duplicate.
  auto full = decode_check_frontmatter(
      "name: n\ndescription: d\nmodel: 4\nturn-limit: 10\ntools: [a, 5]\nseverity-default: whatever\n"
      "turn_limit: 3\nextra: {x: [1]}\n");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->name, "n");
  EXPECT_EQ(full->model, "4");
  EXPECT_EQ(full->turn_limit, 10u);
  EXPECT_EQ(full->tools, (std::vector<std::string>{"a", "5"}));
  EXPECT_EQ(full->severity_default, "whatever");
  // An unknown key is skipped as often as it comes.
  auto repeated = decode_check_frontmatter("extra: 1\nname: n\nextra: [2]\n");
  ASSERT_TRUE(repeated) << repeated.error().message();
  EXPECT_EQ(repeated->name, "n");

  // Empty text and a lone comment give the defaults, while an explicit null document is refused in
  // the next test.
  EXPECT_EQ(decode_check_frontmatter("").value(), CheckFrontmatter{});
  EXPECT_EQ(decode_check_frontmatter("# only a comment\n").value(), CheckFrontmatter{});
  auto nulls = decode_check_frontmatter("name: ~\nmodel: \"null\"\ntools: []\nturn-limit: null\n").value();
  EXPECT_FALSE(nulls.name);
  // Quoting makes null a text; the plain null of turn-limit leaves that member absent.
  EXPECT_EQ(nulls.model, "null");
  EXPECT_EQ(nulls.tools, std::vector<std::string>{});
  EXPECT_FALSE(nulls.turn_limit);
}

TEST(CheckFrontmatter, Failures) {
  EXPECT_EQ(failure("~"), "invalid type: unit value, expected struct CheckFrontmatter");
  EXPECT_EQ(failure("- a"), "invalid type: sequence, expected struct CheckFrontmatter");
  EXPECT_EQ(failure("tools: read"), "invalid type: string \"read\", expected a sequence");
  EXPECT_EQ(failure("turn-limit: \"10\""), "invalid type: string \"10\", expected usize");
  EXPECT_EQ(failure("turn-limit: -1"), "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(failure("turn-limit: 2.5"), "invalid type: floating point `2.5`, expected usize");
  EXPECT_EQ(failure("name: [a]"), "invalid type: sequence, expected a string");
  EXPECT_EQ(failure("tools: [[a]]"), "invalid type: sequence, expected a string");
  // A known key given twice is a duplicate field, even when the first value was null.
  EXPECT_EQ(failure("name: a\nmodel: m\nname: b"), "duplicate field `name`");
  EXPECT_EQ(failure("turn-limit: ~\nturn-limit: 3"), "duplicate field `turn-limit`");
  EXPECT_EQ(failure("? [a]\n: 1\n"), "invalid type: sequence, expected field identifier");
  // Two documents in one text are refused, with the wording left open.
  EXPECT_FALSE(failure("a: 1\n---\nb: 2\n").empty());
}

}  // namespace
}  // namespace tovan::recipe
