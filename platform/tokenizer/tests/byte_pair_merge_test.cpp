#include "byte_pair_merge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string_view>
#include <string>
#include <vector>

#include "encoding_data.hpp"

namespace tovan::tokenizer {
namespace {

const RankTable& table() {
  static const RankTable t(*data::o200k_base());
  return t;
}

std::vector<std::uint32_t> flat(const std::string& s) {
  std::vector<std::uint32_t> out;
  merge_flat(table(), reinterpret_cast<const unsigned char*>(s.data()), s.size(), [&](std::uint32_t r) { out.push_back(r); });
  return out;
}

std::vector<std::uint32_t> heap(const std::string& s) {
  std::vector<std::uint32_t> out;
  merge_heap(table(), reinterpret_cast<const unsigned char*>(s.data()), s.size(), [&](std::uint32_t r) { out.push_back(r); });
  return out;
}

// Long pieces take the heap merge, short ones the flat one: on the same bytes both must
// pick the same pairs (lowest rank, leftmost on a tie).
TEST(BytePairMerge, HeapAndFlatMergeAgree) {
  std::mt19937 rng(7);
  const std::string alphabets[] = {"ab", "aeiou rst", "abcdefghijklmnopqrstuvwxyz", " \n\t", "0123456789.,",
                                   "\xe6\x97\xa5\xe6\x9c\xac"};
  for (const auto& alphabet : alphabets) {
    for (int round = 0; round < 60; ++round) {
      std::string s;
      std::size_t n = 2 + rng() % (kFlatMergeLimit - 1);
      for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
      auto f = flat(s);
      EXPECT_EQ(heap(s), f) << s;
      std::string joined;
      for (auto r : f) joined += table().bytes_of(r);
      EXPECT_EQ(joined, s);
    }
  }
}

// The index is generated at build time with the generator's own copy of the hash: every
// token must be found under its rank, and every slot in use must hold a distinct rank.
TEST(BytePairMerge, RankTableFindsEveryToken) {
  std::size_t mismatches = 0;
  for (std::uint32_t r = 0; r < table().size(); ++r) {
    auto bytes = table().bytes_of(r);
    if (table().find(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != r) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(table().find(reinterpret_cast<const unsigned char*>("zzqxjkvw"), 8), RankTable::kNone);

  std::vector<bool> seen(table().size(), false);
  std::size_t used = 0;
  for (std::size_t i = 0; i < table().slot_count(); ++i) {
    const std::uint32_t r = table().slot_rank(i);
    if (r == RankTable::kNone) continue;
    ASSERT_LT(r, table().size());
    EXPECT_FALSE(seen[r]) << r;
    seen[r] = true;
    ++used;
  }
  EXPECT_EQ(used, table().size());
  // A miss ends at an empty slot: there must be some.
  EXPECT_LT(used, table().slot_count());
}

// Offsets are stored for every sixteenth rank only and the rest added up from lengths:
// each rank's bytes must start where the previous rank's end, the first 256 ranks are
// the 256 single bytes, and known tokens on either side of a block edge read back whole.
TEST(BytePairMerge, RanksReadBackTheirOwnBytes) {
  const data::EncodingData& d = *data::o200k_base();
  std::size_t at = 0;
  std::size_t misplaced = 0;
  for (std::uint32_t r = 0; r < table().size(); ++r) {
    const auto bytes = table().bytes_of(r);
    ASSERT_EQ(bytes.size(), d.token_lengths[r]) << r;
    if (reinterpret_cast<const unsigned char*>(bytes.data()) != d.token_bytes + at) ++misplaced;
    at += bytes.size();
  }
  EXPECT_EQ(misplaced, 0u);
  EXPECT_EQ(at, d.token_bytes_size);

  std::vector<bool> byte_seen(256, false);
  for (std::uint32_t r = 0; r < 256; ++r) {
    const auto bytes = table().bytes_of(r);
    ASSERT_EQ(bytes.size(), 1u) << r;
    byte_seen[static_cast<unsigned char>(bytes[0])] = true;
  }
  EXPECT_EQ(std::count(byte_seen.begin(), byte_seen.end(), true), 256);

  const struct {
    std::uint32_t rank;
    std::string_view bytes;
  } known[] = {{0, "!"}, {15, "0"}, {16, "1"}, {31, "@"}, {32, "A"}, {93, "~"}, {1007, "ec"}, {1008, "..."}, {199997, " cocos"}};
  for (const auto& k : known) {
    EXPECT_EQ(table().bytes_of(k.rank), k.bytes) << k.rank;
    EXPECT_EQ(table().find(reinterpret_cast<const unsigned char*>(k.bytes.data()), k.bytes.size()), k.rank);
  }
}

}  // namespace
}  // namespace tovan::tokenizer
