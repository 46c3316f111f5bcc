#include "tovan/tokenizer/encoding.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tovan::tokenizer {
namespace {

const Encoding& o200k() {
  static const std::shared_ptr<const Encoding> enc = [] {
    auto r = Encoding::o200k_base();
    EXPECT_TRUE(r.has_value());
    return r ? *r : nullptr;
  }();
  return *enc;
}

TEST(Encoding, SpecialTokensAreOneTokenEach) {
  EXPECT_EQ(o200k().encode("<|endoftext|>"), std::vector<Rank>{199999});
  EXPECT_EQ(o200k().encode("<|endofprompt|>"), std::vector<Rank>{200018});
  EXPECT_EQ(o200k().count("<|endoftext|><|endoftext|>"), 2u);
  // As ordinary text the same characters take several tokens.
  EXPECT_GT(o200k().encode_ordinary("<|endoftext|>").size(), 1u);
  EXPECT_EQ(o200k().vocabulary_size(), 200000u);
}

TEST(Encoding, DecodeRestoresTheBytes) {
  const std::string texts[] = {
      "",
      "plain words",
      "a<|endoftext|>b",
      std::string(3000, ' ') + "x",
      "日本語 😀 \xff\xfe invalid \xc3 bytes \xe2\x82",
  };
  for (const auto& t : texts) {
    EXPECT_EQ(o200k().decode(o200k().encode(t)), t);
  }
}

TEST(Encoding, InvalidUtf8IsEncodedNotDropped) {
  const std::string bad = "ok \x80\x81\xfe end";
  auto tokens = o200k().encode(bad);
  EXPECT_EQ(o200k().decode(tokens), bad);
  EXPECT_EQ(o200k().count(bad), tokens.size());
}

// A run of one character class as long as a prompt is one piece; it is merged in stretches
// of 64 KiB, each from its own bytes, so its cost stays that of a stretch.
TEST(Encoding, ARunLongerThanAStretchIsMergedStretchByStretch) {
  constexpr std::size_t kStretch = 64 * 1024;
  for (const char c : {'a', ' '}) {
    const std::string stretch(kStretch, c);
    const std::string tail(5, c);
    const std::string run = stretch + stretch + stretch + tail + "!";
    const auto tokens = o200k().encode(run);
    EXPECT_EQ(o200k().decode(tokens), run);
    EXPECT_EQ(o200k().count(run), tokens.size());
    EXPECT_EQ(tokens.size(), 3 * o200k().count(stretch) + o200k().count(tail + "!")) << int(c);
  }
}

}  // namespace
}  // namespace tovan::tokenizer

namespace tovan::tokenizer {
namespace {

std::vector<std::string> pieces_of(std::string_view text) {
  std::vector<std::string> out;
  for (Rank r : o200k().encode(text)) out.push_back(o200k().decode(std::span(&r, 1)));
  return out;
}

// Whitespace is Unicode White_Space, so NEL (U+0085) counts. JavaScript's \s leaves NEL
// out (and takes U+FEFF in), which is why the npm comparison avoids these two.
TEST(Encoding, WhitespaceIsUnicodeWhiteSpace) {
  auto nel = pieces_of("and \u0085next");
  ASSERT_GE(nel.size(), 3u);
  EXPECT_EQ(nel[1], " ");  // the space before a whitespace run that meets a letter
  EXPECT_EQ(nel.back(), "next");
}

}  // namespace
}  // namespace tovan::tokenizer
