#pragma once
// The constant data of one encoding, as the build generates it: the pre-tokenisation
// pattern, the special tokens, the byte sequences of the ranks 0..token_count-1 and the
// index that finds a rank by its bytes.

#include <cstddef>
#include <cstdint>

namespace tovan::tokenizer::data {

inline constexpr std::size_t kOffsetStride = 16;
inline constexpr unsigned kRankBits = 18;

struct SpecialToken {
  const char* text;
  std::uint32_t rank;
};

struct EncodingData {
  const char* pattern;
  std::size_t pattern_size;
  const SpecialToken* specials;
  std::size_t special_count;
  // The tokens' bytes one after the other, in rank order.
  const unsigned char* token_bytes;
  std::size_t token_bytes_size;
  // One length byte per rank.
  const unsigned char* token_lengths;
  std::size_t token_count;
  // Little-endian uint32 words: the offset into token_bytes of every kOffsetStride-th
  // rank, then slot_count (a power of two) lookup slots, each holding a rank in its low
  // kRankBits bits and the top bits of the token's hash above them (all ones when empty).
  const unsigned char* block_offsets;
  const unsigned char* slots;
  std::size_t slot_count;
};

extern const EncodingData kO200kBase;

}  // namespace tovan::tokenizer::data
