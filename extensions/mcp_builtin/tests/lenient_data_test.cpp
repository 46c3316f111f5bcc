/*
 * Checks that lenient_data replaces a string holding JSON by the parsed value, passes other values
 * through, and reports a string that does not parse with the parser's cause inside a hint.
 */
#include <gtest/gtest.h>

#include <tovan/mcp_builtin/lenient_data.hpp>

namespace tovan::mcp_builtin {
namespace {

TEST(LenientData, AStringHoldingJsonIsParsedOnceAndOtherValuesPassUnchanged) {
  // The third input is a string whose text is itself a quoted string: one parse gives inner, and
  // it is not parsed again.
  const std::pair<const char*, const char*> accepted[] = {
      {R"({"a":[1]})", R"({"a":[1]})"},
      {R"(" {\"a\": 1}\n")", R"({"a":1})"},
      {R"("\"inner\"")", R"("inner")"},
      {"[1,2]", "[1,2]"},
  };
  for (const auto& [in, out] : accepted) {
    const auto value = json::parse(in).value();
    auto got = lenient_data(json::Node(value));
    ASSERT_TRUE(got) << in;
    EXPECT_EQ(json::write(*got), out) << in;
  }
  // Positions count inside the decoded string: in {"a":1} x the stray x is column 9.
  const std::pair<const char*, const char*> refused[] = {
      {R"("")", "EOF while parsing a value at line 1 column 0"},
      {R"("x")", "expected value at line 1 column 1"},
      {R"("{\"a\":1} x")", "trailing characters at line 1 column 9"},
      {R"("[1,]")", "trailing comma at line 1 column 4"},
  };
  for (const auto& [in, cause] : refused) {
    const auto value = json::parse(in).value();
    auto got = lenient_data(json::Node(value));
    ASSERT_FALSE(got) << in;
    EXPECT_EQ(got.error().text(), std::string("the 'data' parameter was a JSON-encoded string that could not be parsed "
                                              "as JSON (") + cause + "); provide 'data' as a JSON object, not a string");
  }
}

}  // namespace
}  // namespace tovan::mcp_builtin
