/*
 * Pins form encoding: letters, digits and the marks -._* pass through, a space becomes +, and the
 * other bytes tested become % and two upper-case hex digits.
 */
#include "tovan/http/form_encoding.hpp"

#include <gtest/gtest.h>

namespace tovan::http {
namespace {

TEST(FormEncoding, EscapesAllButUnreservedBytesAndJoinsPairs) {
  EXPECT_EQ(form_escape("aZ09-._*"), "aZ09-._*");
  EXPECT_EQ(form_escape("a b&c=d/~"), "a+b%26c%3Dd%2F%7E");
  EXPECT_EQ(form_escape("\xC3\xA9\x01"), "%C3%A9%01");
  EXPECT_EQ(form_encode({{"grant_type", "code"}, {"redirect uri", "http://x/?y=1"}}),
            "grant_type=code&redirect+uri=http%3A%2F%2Fx%2F%3Fy%3D1");
  EXPECT_EQ(form_encode({}), "");
}

}  // namespace
}  // namespace tovan::http
