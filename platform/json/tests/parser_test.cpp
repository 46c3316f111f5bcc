/*
 * Feeds texts to the JSON parser and checks both sides of its contract: the exact words and
 * position of a refusal, and the values an accepted text gives. Document::parse yields a document
 * that knows source positions and can list repeated keys, while parse yields just the merged
 * value, so a test picks whichever shows the behaviour at hand. Refusals are compared as whole
 * strings, so a change in wording or in how columns are counted fails here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "tovan/json/json.hpp"

namespace tovan::json {
namespace {

// A text that parses gives "ok", which matches no expected message, so a wrongly accepted case
// shows up as a plain mismatch.
std::string parse_error(std::string_view text) {
  auto r = Document::parse(text);
  if (r) return "ok";
  return r.error().text();
}

TEST(Parser, SyntaxErrorsCarryTheirPosition) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"  \n  ", "EOF while parsing a value at line 2 column 2"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{'a':2}", "key must be a string at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[1234567890e300]", "number out of range at line 1 column 15"},
      {"0.5e309", "number out of range at line 1 column 7"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1]\n\n  ]", "trailing characters at line 3 column 3"},
      {"// c\n1", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"a\":\n  [1,\n   nope]}", "expected ident at line 3 column 5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.expected) << c.text;
  }
}

TEST(Parser, NestingLimit) {
  // Depth counts open containers: 127 are accepted and the 128th opening bracket is refused at its
  // own column.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(Document::parse(nested(127)).has_value());
  EXPECT_EQ(parse_error(nested(128)), "recursion limit exceeded at line 1 column 128");
  // None of these brackets is closed, yet the error is the depth and not the end of input: parsing
  // stops at the 128th and never reaches the rest, which also bounds the stack it uses.
  EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Objects count towards the same limit. One level is the five bytes {"a": so the 128th brace
  // stands at column 127 * 5 + 1 = 636.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
}

TEST(Parser, NumbersKeepTheirKind) {
  // The integers sit on the edges of the 64-bit types. One step past either edge becomes a float
  // instead of an error. A number too small for a double becomes zero, while one too large is
  // refused, as 1e400 is above.
  auto v = parse("[0, -0, 18446744073709551615, -9223372036854775808, 18446744073709551616, "
                 "-9223372036854775809, 1.0, 1e2, 1E-400, -1e-400, 2.5e+3, 0.0000001e-320, 123e-330]");
  ASSERT_TRUE(v.has_value()) << v.error().text();
  const Json& a = *v;
  EXPECT_TRUE(a[0].is_number_unsigned());
  // The library's is_number_integer is also true for unsigned values, so the second test is what
  // shows that -0 is stored as signed.
  EXPECT_TRUE(a[1].is_number_integer() && !a[1].is_number_unsigned());
  EXPECT_EQ(a[2].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_EQ(a[3].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(a[4].is_number_float());
  EXPECT_DOUBLE_EQ(a[4].get<double>(), 18446744073709551616.0);
  EXPECT_TRUE(a[5].is_number_float());
  EXPECT_TRUE(a[6].is_number_float());
  EXPECT_TRUE(a[7].is_number_float());
  EXPECT_EQ(a[7].get<double>(), 100.0);
  EXPECT_EQ(a[8].get<double>(), 0.0);
  // Comparing with 0.0 would not do here, since -0.0 equals 0.0; only the sign bit shows that the
  // minus survived.
  EXPECT_TRUE(std::signbit(a[9].get<double>()));
  EXPECT_EQ(a[10].get<double>(), 2500.0);
  EXPECT_EQ(a[11].get<double>(), 0.0);
  EXPECT_EQ(a[12].get<double>(), 0.0);
}

TEST(Parser, StringsDecodeEscapesAndKeepUtf8) {
  auto v = parse(R"(["a\"\\\/\b\f\n\r\t", "\u00e9\u20AC", "\ud83d\ude00", "é€😀", ""])");
  ASSERT_TRUE(v.has_value()) << v.error().text();
  EXPECT_EQ((*v)[0].get<std::string>(), "a\"\\/\b\f\n\r\t");
  EXPECT_EQ((*v)[1].get<std::string>(), "é€");
  EXPECT_EQ((*v)[2].get<std::string>(), "😀");
  EXPECT_EQ((*v)[3].get<std::string>(), "é€😀");
  EXPECT_EQ((*v)[4].get<std::string>(), "");
}

// A long text with escapes is read into one block of at most its source's size, not grown
// by doubling (which would pass the source's size here: the escapes are few); the escapes
// after the first, once the room is set, still decode.
TEST(Parser, ALongStringWithEscapesIsReadIntoOneBlockOfItsSize) {
  // In the raw literal \" and \n are two bytes each; in the decoded line they are one. With three
  // escapes a line, the result is slightly shorter than its source.
  const std::string line = R"(The quick brown fox jumps over the lazy dog in a quiet room, \"hi\" é\n)";
  const std::string line_decoded = "The quick brown fox jumps over the lazy dog in a quiet room, \"hi\" é\n";
  std::string source = "plain";
  std::string decoded = "plain";
  while (source.size() < (1u << 20)) {
    source += line;
    decoded += line_decoded;
  }
  // The kinds of escape the repeated line lacks come last, when the room has long been set: 20
  // source bytes that decode to 7.
  source += R"(\u00e9\ud83d\ude00\/)";
  decoded += "é😀/";
  auto v = parse("{\"text\": \"" + source + "\"}");
  ASSERT_TRUE(v.has_value()) << v.error().text();
  // A reference, because a copied string could have a capacity of its own and the check below
  // would then say nothing about the parser.
  const auto& text = (*v)["text"].get_ref<const std::string&>();
  EXPECT_EQ(text, decoded);
  EXPECT_LE(text.capacity(), source.size());
}

TEST(Parser, RepeatedKeyKeepsFirstPositionAndLastValue) {
  auto v = parse(R"({"a":1,"b":{"x":1,"y":2,"x":[3]},"a":{"deep":true}})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(write(*v), R"({"a":{"deep":true},"b":{"x":[3],"y":2}})");
}

TEST(Parser, RepeatedKeysInLargeObjectsMerge) {
  std::string text = "{";
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The loop leaves a comma at the end, so these two repeats complete the object. They replace the
  // values of k3 and k99 without adding members, which keeps the size at 100 and k3 at index 3.
  text += "\"k3\":\"last\",\"k99\":null}";
  auto v = parse(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->size(), 100u);
  EXPECT_EQ(v->begin().key(), "k0");
  EXPECT_EQ((*v)["k3"], "last");
  EXPECT_TRUE((*v)["k99"].is_null());
  EXPECT_EQ(std::next(v->begin(), 3).key(), "k3");
}

TEST(Parser, MembersListEveryEntryInTextOrderWithPositions) {
  auto doc = Document::parse("{\"a\": 1,\n \"b\": [true, \"s\"],\n \"a\": {\"c\": null}}");
  ASSERT_TRUE(doc.has_value());
  std::vector<std::string> seen;
  // Both "a" entries are listed here. A key's position is its closing quote, column 4 on these
  // lines; a value's end is its last byte, such as the bracket at column 17.
  for (const Member& m : doc->root().members()) {
    seen.push_back(fmt::format("{}={}@{}:{}/{}:{}", m.key, write(m.value.value()), m.key_position->line,
                               m.key_position->column, m.value.start()->line, m.value.end()->column));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a=1@1:4/1:7", "b=[true,\"s\"]@2:4/2:17",
                                            "a={\"c\":null}@3:4/3:17"}));
  // The merged value holds the last "a" where the first one stood.
  EXPECT_EQ(write(doc->value()), R"({"a":{"c":null},"b":[true,"s"]})");
  std::vector<std::string> inner;
  // Elements and members are both asked of whatever the value is. The wrong kind gives an empty
  // range, so the number 1 adds nothing, the array adds two entries and the object one.
  for (const Member& m : doc->root().members()) {
    for (Node e : m.value.elements()) inner.push_back(e.found() + "@" + std::to_string(e.start()->column));
    for (const Member& c : m.value.members()) inner.push_back(std::string(c.key) + ":" + c.value.found());
  }
  EXPECT_EQ(inner, (std::vector<std::string>{"boolean `true`@8", "string \"s\"@14", "c:null"}));
}

TEST(Parser, DeferredTrailingCharacters) {
  ParseOptions options;
  // With this option the parse succeeds and the complaint about what follows the value waits in
  // trailing(), for a caller that wants to report something else first.
  options.defer_trailing = true;
  auto doc = Document::parse("[1] ,", options);
  ASSERT_TRUE(doc.has_value());
  ASSERT_TRUE(doc->trailing().has_value());
  EXPECT_EQ(doc->trailing()->text(), "trailing characters at line 1 column 5");
  // Whitespace around the value is not trailing content, even without the option.
  EXPECT_TRUE(Document::parse(" \t\r\n[1]\n\t ").has_value());
}

}  // namespace
}  // namespace tovan::json
