#include <gtest/gtest.h>

#include "tovan/json/json.hpp"

namespace tovan::json {
namespace {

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

}  // namespace
}  // namespace tovan::json
