#include "tovan/gateway/pairing_code.hpp"

#include <gtest/gtest.h>

namespace tovan::gateway {
namespace {

TEST(PairingCode, TopFiveBitsPickTheCharacter) {
  EXPECT_EQ(pairing_code_char(0x00000000u), 'A');
  EXPECT_EQ(pairing_code_char(0x07FFFFFFu), 'A');
  EXPECT_EQ(pairing_code_char(0xF8000000u), '9');
  EXPECT_EQ(pairing_code_char(0x40000000u), 'J');  // index 8: I is skipped
}

TEST(PairingCode, GeneratedCodesUseTheAlphabetOnly) {
  for (int i = 0; i < 200; ++i) {
    const auto code = generate_pairing_code();
    ASSERT_EQ(code.size(), kPairingCodeLength);
    EXPECT_TRUE(is_pairing_code(code)) << code;
    EXPECT_EQ(code.find_first_of("IO01"), std::string::npos) << code;
  }
}

TEST(PairingCode, NormalizedFormsAndCodeAttempts) {
  struct Case {
    std::string_view typed;
    std::string_view normalized;
    bool is_code;
  };
  const Case cases[] = {
      {"abc-def", "ABCDEF", true},
      {"ABC DEF", "ABCDEF", true},
      {"a b-c d e f", "ABCDEF", true},
      {"ABCDE0", "ABCDE0", false},  // zero is not in the alphabet
      {"ABCDE", "ABCDE", false},
      {"ABCDEFG", "ABCDEFG", false},
      {"ABC\tDEF", "ABC\tDEF", false},  // only spaces and hyphens are dropped
      {"/start", "/START", false},
      {"stra\xC3\x9F" "e", "STRASSE", false},
      // Upper-cased in full: a long s and the st ligature turn into alphabet letters.
      {"abcde\xC5\xBF", "ABCDES", true},
      {"ab \xEF\xAC\x86 cd", "ABSTCD", true},
  };
  for (const auto& c : cases) {
    const auto n = normalize_pairing_code(c.typed);
    EXPECT_EQ(n, c.normalized) << c.typed;
    EXPECT_EQ(is_pairing_code(n), c.is_code) << c.typed;
  }
}

}  // namespace
}  // namespace tovan::gateway
