/*
 * Checks the text helpers: UTF-8 validation and repair, trimming and splitting at white space,
 * ASCII case changes and quoting for debug output. Several cases feed stray or non-ASCII bytes, to
 * show that the helpers work on whole UTF-8 sequences and leave what they do not recognise as it
 * was, except for the repair.
 */
#include "tovan/base/text.hpp"

#include <gtest/gtest.h>

namespace tovan::base {
namespace {

TEST(Text, Utf8IsCheckedAndRepairedSequenceBySequence) {
  struct Case {
    std::string_view text;
    bool valid;
    std::string_view repaired;
  };
  const Case cases[] = {
      {"plain", true, "plain"},
      {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},
      {"\xEF\xBF\xBD", true, "\xEF\xBF\xBD"},                    // U+FFFD itself
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},            // four bytes
      {"a\xFFz", false, "a\xEF\xBF\xBDz"},                       // bad lead byte
      {"\xC3", false, "\xEF\xBF\xBD"},                           // cut short
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
  };
  // A sequence that can never be valid is replaced byte by byte, so the three-byte surrogate gives
  // three U+FFFD.
  for (const auto& c : cases) {
    // The message shows the repaired text, as the raw one may not be valid UTF-8.
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.repaired;
    EXPECT_EQ(to_valid_utf8(c.text), c.repaired);
  }
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_whitespace("\u3000x y\u2029"), "x y");
  EXPECT_EQ(trim_whitespace(" \t\n\u00A0"), "");
  EXPECT_EQ(trim_whitespace(""), "");
  EXPECT_EQ(trim_whitespace("\u200Bx"), "\u200Bx");  // zero-width space is not white space
  EXPECT_TRUE(is_unicode_whitespace(0x85));
  EXPECT_FALSE(is_unicode_whitespace(0x200B));
  // A stray byte that would read as U+00A0 or U+0085 if taken as itself is no white space.
  EXPECT_EQ(trim_whitespace("\xA0x\x85"), "\xA0x\x85");
}

TEST(Text, TrimRemovesOnlyTheNamedSetAtTheNamedEnds) {
  struct Case {
    std::string_view text;
    Whitespace set;
    // The same text trimmed at both ends, only in front and only at the back.
    std::string_view both, leading, trailing;
  };
  const Case cases[] = {
      {"\u00A0 a b\t\u3000", Whitespace::unicode, "a b", "a b\t\u3000", "\u00A0 a b"},
      {"\u00A0 a b\t\u3000", Whitespace::ascii, "\u00A0 a b\t\u3000", "\u00A0 a b\t\u3000", "\u00A0 a b\t\u3000"},
      {"\v\r\n x \f\r\n", Whitespace::ascii, "x", "x \f\r\n", "\v\r\n x"},
      {"\t x \r\n", Whitespace::blank, "x \r\n", "x \r\n", "\t x \r\n"},
      {" \t\n", Whitespace::ascii, "", "", ""},
      {" \t", Whitespace::blank, "", "", ""},
      {"\u2029\u2000", Whitespace::unicode, "", "", ""},
      {"", Whitespace::unicode, "", "", ""},
  };
  // Trimming stops at the first character outside the set. The no-break space shields the ASCII
  // blank next to it from the ascii set, and blank takes spaces and tabs but halts at a line
  // break.
  for (const auto& c : cases) {
    // Quoting makes the white space visible in the trace.
    SCOPED_TRACE(debug_quoted(c.text));
    EXPECT_EQ(trim_whitespace(c.text, c.set), c.both);
    EXPECT_EQ(trim_leading_whitespace(c.text, c.set), c.leading);
    EXPECT_EQ(trim_trailing_whitespace(c.text, c.set), c.trailing);
  }
}

TEST(Text, SplitCutsAtRunsOfUnicodeWhiteSpace) {
  using Words = std::vector<std::string_view>;
  // Runs and outer white space give no empty words. The parentheses keep the macro from splitting
  // its arguments at the commas in the braces.
  EXPECT_EQ(split_whitespace("  a\u3000\u3000b\tc\u2029"), (Words{"a", "b", "c"}));
  EXPECT_EQ(split_whitespace(" \u00A0 "), Words{});
  EXPECT_EQ(split_whitespace("\xA0x y"), (Words{"\xA0x", "y"}));
}

TEST(Text, AsciiCaseLeavesOtherBytesAlone) {
  // The two last bytes encode an accented capital, which stays a capital.
  EXPECT_EQ(ascii_lower("AbC-\xC3\x89"), "abc-\xC3\x89");
  EXPECT_EQ(ascii_upper("aBc-\xC3\xA9"), "ABC-\xC3\xA9");
}

TEST(Text, DebugQuotedEscapesLikeALiteral) {
  EXPECT_EQ(debug_quoted("a\"b\\c\nd"), R"("a\"b\\c\nd")");
  // The length keeps the zero byte, which has its own short escape; the other control characters
  // appear as hexadecimal code points.
  EXPECT_EQ(debug_quoted(std::string("\x01\x7f\0", 3)), R"("\u{1}\u{7f}\0")");
}

}  // namespace
}  // namespace tovan::base
