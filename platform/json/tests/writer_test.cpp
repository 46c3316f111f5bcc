/*
 * Checks the text the writer produces: compact and pretty layouts, escaping, and the forms of
 * numbers. Values go through write, streamed calls through Writer, and strings and floats also
 * through the helpers beneath them, append_quoted, append_escaped_utf8, format_f64 and format_f32.
 * The sized dump serves as the reference for escaping, and reading the output back shows that
 * nothing was lost.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tovan/json/json.hpp"
#include "tovan/json/sized_dump.hpp"
#include "tovan/json/writer.hpp"

namespace tovan::json {
namespace {

TEST(Writer, CompactLayout) {
  auto v = parse(R"({"b": [true, null, "x/y"], "a": 1, "é": "\u0001\"\\\n\t€", "o": {}, "l": []})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(write(*v), R"({"b":[true,null,"x/y"],"a":1,"é":"\u0001\"\\\n\t€","o":{},"l":[]})");
}

TEST(Writer, PrettyLayout) {
  auto v = parse(R"({"a":1,"b":[true,{"c":null}],"o":{},"l":[]})");
  ASSERT_TRUE(v.has_value());
  // Empty containers stay on one line, and nothing follows the final brace, not even a newline.
  EXPECT_EQ(write(*v, Layout::pretty),
            "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    {\n      \"c\": null\n    }\n  ],\n  \"o\": {},\n  \"l\": []\n}");
  EXPECT_EQ(write(Json(5), Layout::pretty), "5");
}

TEST(Writer, StreamingWriterMatchesValueWriter) {
  std::string out;
  Writer w(out, Layout::pretty);
  // The writer places commas and indentation itself. The f32 call gives 0.1; the same number
  // widened to double would print as 0.10000000149011612.
  w.begin_object().key("p").f32(0.1f).key("q").f64(0.5).key("r").begin_array().integer(-3).unsigned_integer(7);
  w.end_array().key("s").string("t").end_object();
  EXPECT_EQ(out, "{\n  \"p\": 0.1,\n  \"q\": 0.5,\n  \"r\": [\n    -3,\n    7\n  ],\n  \"s\": \"t\"\n}");
}

TEST(Writer, InvalidUtf8IsReplaced) {
  // The literals are split because a hex escape takes as many hex digits as follow, and the letter
  // b is one.
  EXPECT_EQ(write(Json(std::string("a\xff" "b\xc3"))), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
}

// Each text is set after leads of 0 to 9 letters, so that what it holds falls on every
// place of the eight-byte words the scan takes at once. Valid UTF-8 is escaped as the
// library's serializer escapes it; a count gives the written length; any byte that is not
// UTF-8 stops the checked escaping and is replaced by the plain one.
TEST(Writer, QuotedTextsOnEveryWordBoundary) {
  const std::vector<std::string> valid = {
      "", "plain words only here", "quote \" and back \\ slash", "\b\f\n\r\t and \x01\x1f\x7f",
      "caf\xc3\xa9 \xe6\xbc\xa2\xf0\x9f\x98\x80 end", "\xef\xbf\xbd is itself valid", "/slashes/ stay"};
  // One replacement character stands for each byte that cannot be used, not for the sequence: the
  // cut \xe2\x82 gives two and the surrogate's three bytes give three.
  const std::vector<std::pair<std::string, std::string>> invalid = {
      {"a\xff", "a\xEF\xBF\xBD"},
      {"cut \xe2\x82 here", "cut \xEF\xBF\xBD\xEF\xBF\xBD here"},
      {"surrogate \xed\xa0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong \xc0\xaf\"", "overlong \xEF\xBF\xBD\xEF\xBF\xBD\\\""},
      {"ends in \xf0\x9f\x98", "ends in \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}};
  for (std::size_t lead = 0; lead < 10; ++lead) {
    const std::string before(lead, 'x');
    for (const auto& text : valid) {
      SCOPED_TRACE(std::to_string(lead) + ": " + text);
      // The tail makes the scan carry on after the special bytes instead of ending on them.
      const std::string whole = before + text + "tail past a word";
      std::string quoted;
      append_quoted(quoted, whole);
      EXPECT_EQ(quoted, sized_dump(Json(whole)));
      std::string escaped;
      EXPECT_TRUE(append_escaped_utf8(escaped, whole));
      // The checked escaping leaves the quotes to its caller.
      EXPECT_EQ("\"" + escaped + "\"", quoted);
      ByteCount count;
      EXPECT_TRUE(append_escaped_utf8(count, whole));
      EXPECT_EQ(count.size(), escaped.size());
    }
    for (const auto& [text, replaced] : invalid) {
      SCOPED_TRACE(std::to_string(lead) + ": " + text);
      std::string quoted;
      append_quoted(quoted, before + text);
      EXPECT_EQ(quoted, "\"" + before + replaced + "\"");
      std::string escaped;
      // Only the result is checked; what was appended before the bad byte is left open.
      EXPECT_FALSE(append_escaped_utf8(escaped, before + text));
      ByteCount count;
      EXPECT_FALSE(append_escaped_utf8(count, before + text));
    }
  }
}

TEST(Writer, FloatTexts) {
  struct Case {
    double x;
    std::string_view text;
  };
  // Whole numbers keep ".0" so that they read back as floats. Plain digits go up to 1e15 and down
  // to 0.00001; 1e16 and 1e-6 already take an exponent.
  const Case cases[] = {
      {1.0, "1.0"},           {2.0, "2.0"},       {0.1, "0.1"},
      {-0.0, "-0.0"},         {0.0, "0.0"},       {1.5, "1.5"},
      {123456789.0, "123456789.0"},               {1e15, "1000000000000000.0"},
      {1e16, "1e16"},         {1e100, "1e100"},   {1.5e-7, "1.5e-7"},
      {0.00001, "0.00001"},   {0.000001, "1e-6"}, {-2.5e300, "-2.5e300"},
      {5e-324, "5e-324"},     {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_f64(c.x), c.text);
    auto back = parse(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    // Exact equality, not a tolerance: the text must name the very same double. For -0.0 just the
    // text comparison above shows the sign.
    EXPECT_EQ(back->get<double>(), c.x) << c.text;
  }
  // JSON has no text for NaN or the infinities, so they are written as null and do not read back
  // as numbers.
  EXPECT_EQ(format_f64(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(format_f64(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(write(f64_value(std::numeric_limits<double>::infinity())), "null");
}

TEST(Writer, SinglePrecisionTexts) {
  struct Case {
    float x;
    std::string_view shortest;
    std::string_view widened;
  };
  // The shortest text needs to tell a float only from other floats, so 0.7f is 0.7. Widened to
  // double, the same value needs more digits, 0.699999988079071.
  const Case cases[] = {
      {0.1f, "0.1", "0.10000000149011612"},
      {0.7f, "0.7", "0.699999988079071"},
      {0.5f, "0.5", "0.5"},
      {1.0f, "1.0", "1.0"},
      {16777216.0f, "16777216.0", "16777216.0"},
      {3.4028235e38f, "3.4028235e38", "3.4028234663852886e38"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_f32(c.x), c.shortest);
    EXPECT_EQ(write(widened_f32(c.x)), c.widened);
    EXPECT_EQ(std::stof(std::string(c.shortest)), c.x);
  }
  EXPECT_TRUE(widened_f32(std::numeric_limits<float>::quiet_NaN()).is_null());
  EXPECT_EQ(format_f32(std::numeric_limits<float>::infinity()), "null");
}

TEST(Writer, RoundTripsAreStable) {
  const std::string_view texts[] = {
      R"({"a":[1,-1,18446744073709551615,-9223372036854775808,1.0,0.1,1e100,2.5e-8],"b":"\u0000\u001f\u007f"})",
      R"([[],{},[[{"z":{"y":[null]}}]],"",false])",
      R"({"k":"é€😀\\\"\/"})",
  };
  for (std::string_view text : texts) {
    auto v = parse(text);
    ASSERT_TRUE(v.has_value()) << text;
    for (Layout layout : {Layout::compact, Layout::pretty}) {
      // The second writing is compared with the first and not with the source, which may spell the
      // same value differently, as \/ does for a slash.
      const std::string once = write(*v, layout);
      auto again = parse(once);
      ASSERT_TRUE(again.has_value()) << once;
      // Strict, so a 1.0 written as 1 would fail here although the library calls the two equal.
      EXPECT_TRUE(strict_equal(*v, *again)) << once;
      EXPECT_EQ(write(*again, layout), once);
    }
  }
}

}  // namespace
}  // namespace tovan::json
