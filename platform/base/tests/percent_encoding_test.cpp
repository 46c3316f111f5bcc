/*
 * Checks percent-encoding against fixed texts, the decoder's options for `+` and broken escapes,
 * and a round trip.
 */
#include "tovan/base/percent_encoding.hpp"

#include <gtest/gtest.h>

namespace tovan::base {
namespace {

TEST(PercentEncoding, KeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(percent_encode("a b+c/d?e=f&g%"), "a%20b%2Bc%2Fd%3Fe%3Df%26g%25");
  EXPECT_EQ(percent_encode("\xC3\xA9\x01\x7F"), "%C3%A9%01%7F");
  // The second argument names the extra characters to keep and the flag writes a blank as `+`.
  // Here `~` is escaped, although percent_encode keeps it.
  EXPECT_EQ(percent_escape("a b*~", "*", true), "a+b*%7E");
}

TEST(PercentEncoding, DecodesEachForm) {
  struct Case {
    std::string_view text;
    PercentDecoding how;
    std::optional<std::string> decoded;
  };
  const Case cases[] = {
      {"a%20b%2fc", {}, "a b/c"},
      {"a+b", {}, "a+b"},
      {"a+b%2B", {.plus_is_space = true}, "a b+"},
      {"%41", {}, "A"},
      {"%4", {}, std::nullopt},
      {"%zz", {}, std::nullopt},
      {"50%", {}, std::nullopt},
      {"50%", {.keep_broken = true}, "50%"},
      {"%4%41", {.keep_broken = true}, "%4A"},
      {"%zz+%00", {.plus_is_space = true, .keep_broken = true}, std::string("%zz \0", 5)},
  };
  // With keep_broken, "%4%41" keeps the bad "%4" and still decodes the escape right after it,
  // giving "%4A".
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.text, c.how), c.decoded) << c.text;
  }
  // Whatever is encoded decodes back to itself.
  const std::string bytes("a b\0\xFF%+~", 9);
  // The explicit length carries the inner zero byte into the round trip.
  EXPECT_EQ(percent_decode(percent_encode(bytes)), bytes);
}

}  // namespace
}  // namespace tovan::base
