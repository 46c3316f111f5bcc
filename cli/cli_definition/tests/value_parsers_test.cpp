/*
 * Fixes the exact results and error texts of the small parsers that turn one command-line word
 * into a typed value. Most return either the value or a message, and the tests compare both
 * because the message is part of the behaviour. The HTTP extension parser is different: it has no
 * failure result and falls back to a default timeout for words it cannot use. Tables of cases are
 * used where the edge cases are many, with the input printed on failure.
 */
#include "tovan/cli_definition/value_parsers.hpp"

#include <gtest/gtest.h>

#include "tovan/cli_definition/option_groups.hpp"

namespace tovan::cli_definition {
namespace {

// Nothing is trimmed, and an empty key or value is accepted. The one refusal is text with no
// equals sign.
TEST(KeyValue, SplitsAtTheFirstEqualsSignAndKeepsEverythingElse) {
  EXPECT_EQ(parse_key_value("a=b").value(), (KeyValue{"a", "b"}));
  EXPECT_EQ(parse_key_value("a=b=c").value(), (KeyValue{"a", "b=c"}));
  EXPECT_EQ(parse_key_value("=x").value(), (KeyValue{"", "x"}));
  EXPECT_EQ(parse_key_value("k=").value(), (KeyValue{"k", ""}));
  EXPECT_EQ(parse_key_value(" a = b ").value(), (KeyValue{" a ", " b "}));
  EXPECT_EQ(parse_key_value("abc").error(), "invalid KEY=VALUE: abc");
}

TEST(UnsignedNumber, ReadsDecimalDigitsAfterAnOptionalPlus) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
    const char* error;
  };
  // Digits are read from the left and the first problem wins: the long case ending in `x`
  // overflows before the `x` is reached, so it reports the size and not the digit. A sign with
  // nothing after it is a bad digit, not an empty string.
  const Case cases[] = {
      {"10", 10, ""},
      {"+10", 10, ""},
      {"007", 7, ""},
      {"18446744073709551615", 18446744073709551615ull, ""},
      {"18446744073709551616", {}, "number too large to fit in target type"},
      {"99999999999999999999x", {}, "number too large to fit in target type"},
      {"", {}, "cannot parse integer from empty string"},
      {"+", {}, "invalid digit found in string"},
      {"-", {}, "invalid digit found in string"},
      {"-1", {}, "invalid digit found in string"},
      {"1.5", {}, "invalid digit found in string"},
      {"1e3", {}, "invalid digit found in string"},
      {" 1", {}, "invalid digit found in string"},
      {"++1", {}, "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto r = parse_unsigned(c.text);
    if (c.value) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.value) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(RangedNumber, ReadsASignedIntegerThenChecksTheRange) {
  EXPECT_EQ(parse_in_range("+25", 0, 4294967295).value(), 25);
  EXPECT_EQ(parse_in_range("4294967295", 0, 4294967295).value(), 4294967295);
  // This fits the signed integer read first, so the range check is what refuses it. The value with
  // twenty nines below fails earlier, while being read, and so never gets a range message.
  EXPECT_EQ(parse_in_range("4294967296", 0, 4294967295).error(), "4294967296 is not in 0..=4294967295");
  EXPECT_EQ(parse_in_range("-1", 0, 65535).error(), "-1 is not in 0..=65535");
  EXPECT_EQ(parse_in_range("0x10", 0, 65535).error(), "invalid digit found in string");
  EXPECT_EQ(parse_in_range("-99999999999999999999", 0, 10).error(), "number too small to fit in target type");
  EXPECT_EQ(parse_in_range("", 0, 10).error(), "cannot parse integer from empty string");
}

TEST(HttpExtensionValue, FirstWordIsTheUrlAndTimeoutWordsMayReplaceTheDefault) {
  struct Case {
    const char* text;
    const char* url;
    std::uint64_t timeout;
  };
  // The first word is the URL whatever it looks like, even `timeout=5`. Among later words the last
  // usable timeout wins; one that does not parse is skipped and leaves the earlier value, so 10
  // followed by `x` stays 10. With no usable one the result is 300. The number follows the same
  // rules as `parse_unsigned`, so `+7` is accepted and one past the 64-bit maximum is not.
  const Case cases[] = {
      {"U", "U", 300},
      {"U timeout=100", "U", 100},
      {"U timeout=10 timeout=20", "U", 20},
      {"U timeout=10 timeout=x", "U", 10},
      {"U timeout=abc", "U", 300},
      {"U Timeout=10", "U", 300},
      {"U timeout=", "U", 300},
      {"U timeout=-5", "U", 300},
      {"U timeout=5=6", "U", 300},
      {"U timeout=+7", "U", 7},
      {"U timeout=18446744073709551615", "U", 18446744073709551615ull},
      {"U timeout=18446744073709551616", "U", 300},
      {"  U   extra words  timeout=9 ", "U", 9},
      {"timeout=5", "timeout=5", 300},
      {"http://h/x?a=b", "http://h/x?a=b", 300},
      {"U\u3000timeout=4", "U", 4},  // an ideographic space separates words too
      {"", "", 300},
      {" \t ", "", 300},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_http_extension_value(c.text), (HttpExtensionSpec{c.url, c.timeout})) << c.text;
  }
}

TEST(McpServerKind, IgnoresCaseAndSpacesOnly) {
  EXPECT_EQ(parse_mcp_server_kind("Memory").value(), McpServerKind::Memory);
  // Spaces are dropped before comparing, so the two words match the joined name. Hyphens and tabs
  // are kept, hence the refusals below, which quote the input as it was given.
  EXPECT_EQ(parse_mcp_server_kind("Computer Controller").value(), McpServerKind::Computercontroller);
  EXPECT_EQ(parse_mcp_server_kind("TUTORIAL").value(), McpServerKind::Tutorial);
  EXPECT_EQ(parse_mcp_server_kind("auto-visualiser").error(), "Invalid command: auto-visualiser");
  EXPECT_EQ(parse_mcp_server_kind("memory\t").error(), "Invalid command: memory\t");
}

TEST(SessionIdFromPath, TakesTheFileNameWithoutItsLastExtension) {
  struct Case {
    const char* path;
    const char* id;  // empty: refused
  };
  // Just the last extension goes, so `.tar` stays. A leading dot starts a name and not an
  // extension. Paths ending in `..` or `/`, and the empty path, have no file name to take and are
  // refused.
  const Case cases[] = {
      {"/path/to/20250325_200615.jsonl", "20250325_200615"},
      {"backup/20250325_200615.tar.gz", "20250325_200615.tar"},
      {".hidden", ".hidden"},
      {"plain", "plain"},
      {"a/..", ""},
      {"/", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto r = session_id_from_path(c.path);
    // Looks at the first character, which is the terminator when the expected id is empty.
    if (*c.id) {
      EXPECT_EQ(r.value(), c.id) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), std::string("Could not extract session ID from path: ") + c.path);
    }
  }
}

}  // namespace
}  // namespace tovan::cli_definition
