/*
 * Pins down base64 encoding and decoding in both alphabets: fixed pairs in each direction, the
 * exact message for each kind of bad input, and round trips over byte strings of several lengths.
 * Tables hold the cases, and the loops add the current text to the trace so that a failure names
 * its row.
 */
#include "tovan/base/base64.hpp"

#include <gtest/gtest.h>

namespace tovan {
namespace {

TEST(Base64, EncodesAndDecodesEveryForm) {
  struct Case {
    // A std::string, since one row starts with a zero byte and must give its length.
    std::string bytes;
    std::string standard;     // padded
    std::string url;          // unpadded
    std::string url_padded;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"f", "Zg==", "Zg", "Zg=="},
      {"fo", "Zm8=", "Zm8", "Zm8="},
      {"foo", "Zm9v", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg", "Zm9vYg=="},
      {"fooba", "Zm9vYmE=", "Zm9vYmE", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
      // The bytes whose symbols differ between the alphabets.
      {"\xfb\xff", "+/8=", "-_8", "-_8="},
      {std::string("\x00\xf8\x3e", 3), "APg+", "APg-", "APg-"},
  };
  // The bytes fb ff show the difference between alphabets: their bits group into 62, 63 and 60,
  // written "+/8" or "-_8". The URL decoder is given both its padded and its unpadded form.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(base64_encode(c.bytes), c.standard);
    EXPECT_EQ(base64_url_encode(c.bytes), c.url);
    EXPECT_EQ(base64_url_encode_padded(c.bytes), c.url_padded);
    EXPECT_EQ(base64_decode(c.standard).value(), c.bytes);
    EXPECT_EQ(base64_url_decode(c.url).value(), c.bytes);
    EXPECT_EQ(base64_url_decode(c.url_padded).value(), c.bytes);
  }
}

TEST(Base64, EncodesByteSpans) {
  const std::uint8_t bytes[] = {0xde, 0xad, 0xbe, 0xef};
  // Three bytes fill one group of four symbols; the fourth byte needs two more, and "==" completes
  // the group only when padding is asked for.
  EXPECT_EQ(base64_encode(bytes, Base64Alphabet::standard, true), "3q2+7w==");
  EXPECT_EQ(base64_encode(bytes, Base64Alphabet::url, false), "3q2-7w");
}

TEST(Base64, RejectsBadInputWithItsReason) {
  struct Case {
    std::string text;
    Base64Alphabet alphabet;
    Base64Padding padding;
    // Offsets count from zero. A `=` with data after it is a bad character at its own place, while
    // a wrong number of closing `=` is reported at the first of them. A single symbol left over
    // holds six bits, too few for a byte, hence the length error.
    std::string error;
  };
  using A = Base64Alphabet;
  using P = Base64Padding;
  const Case cases[] = {
      {"Zm9v!A==", A::standard, P::required, "invalid base64 character at offset 4"},
      {"Zm 9v", A::standard, P::optional, "invalid base64 character at offset 2"},
      {"-_8=", A::standard, P::required, "invalid base64 character at offset 0"},
      {"+/8=", A::url, P::optional, "invalid base64 character at offset 0"},
      {"Zm=v", A::standard, P::required, "invalid base64 character at offset 2"},
      {"Zg", A::standard, P::required, "missing base64 padding"},
      {"Zg=", A::standard, P::required, "invalid base64 padding at offset 2"},
      {"Zm8==", A::url, P::optional, "invalid base64 padding at offset 3"},
      {"Zg===", A::url, P::optional, "invalid base64 padding at offset 2"},
      {"====", A::standard, P::required, "invalid base64 padding at offset 0"},
      {"Zg==", A::url, P::forbidden, "invalid base64 padding at offset 2"},
      {"Z", A::url, P::forbidden, "invalid base64 length"},
      {"Zm9vY", A::url, P::optional, "invalid base64 length"},
      // "Zh" carries bits after its one byte; only "Zg" is the canonical form.
      {"Zh==", A::standard, P::required, "invalid base64 trailing bits at offset 1"},
      {"Zm9=", A::standard, P::required, "invalid base64 trailing bits at offset 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = base64_decode(c.text, c.alphabet, c.padding);
    // Stops here on a wrong success, since error() below needs a failed result.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(Base64, RoundTripsEveryByte) {
  std::string all;
  // The counter is an int because a byte-sized one could never reach 256.
  for (int i = 0; i < 256; ++i) {
    all += static_cast<char>(i);
  }
  // 37 leaves a remainder of 1 when divided by 3, so lengths 0, 37, 74 and on to 222 meet each
  // padding case in turn.
  for (std::size_t len = 0; len <= all.size(); len += 37) {
    const std::string bytes = all.substr(0, len);
    EXPECT_EQ(base64_decode(base64_encode(bytes)).value(), bytes);
    EXPECT_EQ(base64_url_decode(base64_url_encode(bytes)).value(), bytes);
    EXPECT_EQ(base64_decode(base64_url_encode(bytes), Base64Alphabet::url, Base64Padding::forbidden).value(),
              bytes);
  }
}

}  // namespace
}  // namespace tovan
