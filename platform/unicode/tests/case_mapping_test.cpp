/*
 * Checks the case mappings against fixed expected texts, then a result that outgrows its first
 * buffer, then the process locale beside the root one.
 */
#include <tovan/unicode/case_mapping.hpp>

#include <gtest/gtest.h>

#include <unicode/uloc.h>

#include <string>

namespace tovan::unicode {
namespace {

// Both expected values are mappings of text itself, not of each other.
struct Case {
  std::string text;
  std::string lower;
  std::string upper;
};

// Full mappings, context and ill-formed input: what a one-to-one mapping gets wrong.
TEST(CaseMapping, MapsWithTheRootLocalesFullRules) {
  const Case cases[] = {
      {"Hello World", "hello world", "HELLO WORLD"},
      {"Straße", "straße", "STRASSE"},
      {"ΟΔΟΣ ΟΔΟΣ.", "οδος οδος.", "ΟΔΟΣ ΟΔΟΣ."},
      {"ﬁx", "ﬁx", "FIX"},
      {"İstanbul", "i\u0307stanbul", "İSTANBUL"},
      {"ŉ", "ŉ", "ʼN"},
      {"a\xFF" "b\xE2\x82", "a\uFFFDb\uFFFD", "A\uFFFDB\uFFFD"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
    EXPECT_EQ(to_upper(c.text), c.upper) << c.text;
  }
}

// 500 letters become 1,000, past the 508 units the mapping first sets aside, so this takes its
// second call.
TEST(CaseMapping, ALongTextThatGrowsIsMappedWhole) {
  std::string text;
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    text += "ß";
    expected += "SS";
  }
  EXPECT_EQ(to_upper(text), expected);
}

TEST(CaseMapping, TheProcessLocaleIsUsedOnlyWhenAsked) {
  UErrorCode status = U_ZERO_ERROR;
  // The default locale is shared by the whole process, so it is put back at the end; a failed
  // EXPECT does not leave the test before that.
  const std::string before = uloc_getDefault();
  uloc_setDefault("tr", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(to_lower("I", CaseLocale::process), "ı");
  EXPECT_EQ(to_upper("i", CaseLocale::process), "İ");
  EXPECT_EQ(to_lower("I"), "i");
  EXPECT_EQ(to_upper("i"), "I");
  uloc_setDefault(before.c_str(), &status);
}

}  // namespace
}  // namespace tovan::unicode
