/*
 * Runs the TOML quoting function over a table of inputs and expected literals, from plain text to
 * control characters and multi-byte UTF-8.
 */
#include "tovan/extension/toml_quote.hpp"

#include <gtest/gtest.h>

namespace tovan::extension {
namespace {

TEST(TomlQuote, EscapesControlsQuotesAndBackslashes) {
  // NUL needs an explicit length, and U+00A0, just past the C1 controls, stays unescaped.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"("")"},
      {"a\\b\"c", R"("a\\b\"c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x0B\x1B", R"("\u000B\u001B")"},
      {std::string_view("\x00", 1), R"("\u0000")"},
      {"\x7F", R"("\u007F")"},
      {"\xC2\x85|\xC2\x9F|\xC2\xA0", "\"\\u0085|\\u009F|\xC2\xA0\""},
      {"caf\xC3\xA9 \xE5\x90\x8D", "\"caf\xC3\xA9 \xE5\x90\x8D\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote_toml_string(in), out) << in;
}

}  // namespace
}  // namespace tovan::extension
