/*
 * Checks the escapes of quoted_text with a table of inputs and the exact quoted output expected
 * for each.
 */
#include <gtest/gtest.h>

#include <tovan/mcp_builtin/quoted_text.hpp>

namespace tovan::mcp_builtin {
namespace {

TEST(QuotedText, EscapesWhatAModelCouldNotSeeAndKeepsPrintableText) {
  // The NUL case passes its length, since a plain literal would end there. The literal before
  // "break" is split because b would count as a hex digit. The invalid byte ff becomes U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {"plain 'text' é", "\"plain 'text' é\""},
      {"a\"b\\c\td\re\nf", R"("a\"b\\c\td\re\nf")"},
      {std::string("\0x", 2), R"("\0x")"},
      {"\x01\x7f", R"("\u{1}\u{7f}")"},
      {"no\xc2\xa0" "break", R"("no\u{a0}break")"},    // Zs other than the space
      {"\xe2\x80\xa8", R"("\u{2028}")"},               // Zl
      {"\xe2\x80\x8b", R"("\u{200b}")"},               // Cf
      {"e\xcc\x81", R"("e\u{301}")"},                  // Grapheme_Extend
      {"\xee\x80\x80", R"("\u{e000}")"},               // Co
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quoted_text(in), out) << out;
}

}  // namespace
}  // namespace tovan::mcp_builtin
