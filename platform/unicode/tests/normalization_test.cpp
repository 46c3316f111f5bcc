#include <tovan/unicode/normalization.hpp>

#include <gtest/gtest.h>

#include <string>

namespace tovan::unicode {
namespace {

TEST(Normalization, ComposesAndReordersToNfc) {
  struct Case {
    std::string text;
    std::string nfc;
    bool already;
  };
  const Case cases[] = {
      {"plain", "plain", true},
      {"e\u0301", "é", false},
      {"é", "é", true},
      // Combining marks reordered by class, then composed where a composite exists.
      {"a\u0323\u0302", "\u1EAD", false},
      {"\u212B", "Å", false},
      {"\uAC00\u11A8", "\uAC01", false},
      {"x\xC3", "x\uFFFD", true},
      {"caf\xC3\xA9 \xCB\xBF", "café \u02FF", true},
      {"\xCB\xBF\xCC\x80", "\u02FF\u0300", true},
      // Punctuation and emoji need no change; a singleton beside them still does.
      {"a \u2014 \u201Cb\u201D \U0001F600\uFE0F", "a \u2014 \u201Cb\u201D \U0001F600\uFE0F", true},
      {"\u2014\u2126", "\u2014\u03A9", false},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_nfc(c.text), c.nfc) << c.text;
    EXPECT_EQ(is_nfc(c.text), c.already) << c.text;
  }
}

TEST(Normalization, ATextThatGrowsIsNormalizedWhole) {
  // U+0958 decomposes to two characters and stays so in NFC.
  std::string text;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    text += "\u0958";
    expected += "\u0915\u093C";
  }
  EXPECT_EQ(to_nfc(text), expected);
}

}  // namespace
}  // namespace tovan::unicode
