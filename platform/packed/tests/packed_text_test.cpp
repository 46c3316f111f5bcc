// Packed texts: reads across blocks, a text in one frame, and packed bytes that do not hold
// whole blocks.

#include "tovan/packed/packed_text.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

namespace tovan::packed {
namespace {

// ZSTD_compress records the content size in the frame header, which the PackedText constructor
// needs to accept a frame.
std::vector<unsigned char> frame(std::string_view text) {
  std::vector<unsigned char> out(ZSTD_compressBound(text.size()));
  const std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
  EXPECT_FALSE(ZSTD_isError(size));
  out.resize(size);
  return out;
}

// Frames are joined with no table of offsets; the reader finds each boundary from the frame
// itself.
std::vector<unsigned char> packed(const std::vector<std::string>& blocks) {
  std::vector<unsigned char> out;
  for (const auto& block : blocks) {
    auto f = frame(block);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

TEST(PackedTextTest, ReadsRangesAcrossBlocks) {
  const auto bytes = packed({"abcd", "efgh", "ij"});
  PackedText text(bytes, 4);
  EXPECT_EQ(text.size(), 10u);
  EXPECT_EQ(text.read(0, 10), "abcdefghij");
  // Takes the last byte of the first block, all of the second and the first byte of the third.
  EXPECT_EQ(text.read(3, 6), "defghi");
  EXPECT_EQ(text.read(8, 2), "ij");
  // An empty range at the very end is still inside the text; at 11 it is not.
  EXPECT_EQ(text.read(10, 0), "");
  EXPECT_EQ(text.read(9, 2), std::nullopt);
  EXPECT_EQ(text.read(11, 0), std::nullopt);
  // Offset plus length would wrap to 0 here, so a check on the sum would let it pass.
  EXPECT_EQ(text.read(1, std::size_t(-1)), std::nullopt);

  const auto whole = packed({std::string(100'000, 'x') + "end"});
  // With the default block size the whole text is block 0.
  PackedText one(whole);
  EXPECT_EQ(one.size(), 100'003u);
  EXPECT_EQ(one.read(99'999, 4), "xend");
  EXPECT_EQ(one.read_all()->size(), 100'003u);
}

TEST(PackedTextTest, PackingsWithoutWholeBlocksReadNothing) {
  auto truncated = packed({"abcd", "ef"});
  truncated.pop_back();
  auto trailing = packed({"abcd"});
  // A lone zero byte cannot start a frame, so the valid block before it is refused too.
  trailing.push_back(0);
  const std::vector<unsigned char> cases[] = {
      packed({"abc", "defg"}),   // a short block before the last
      packed({"abcde"}),         // a block over the size
      packed({"abcd", ""}),      // an empty block
      truncated,
      trailing,
  };
  for (const auto& bytes : cases) {
    PackedText text(bytes, 4);
    EXPECT_EQ(text.size(), 0u);
    EXPECT_EQ(text.read(0, 1), std::nullopt);
    EXPECT_EQ(text.read_all(), std::nullopt);
  }
  // No packed bytes make an empty text, not a damaged one, whereas a block size of 0 is refused
  // even with a good frame.
  EXPECT_EQ(PackedText({}, 4).read_all(), "");
  EXPECT_EQ(PackedText(packed({"abcd"}), 0).read_all(), std::nullopt);
}

}  // namespace
}  // namespace tovan::packed
