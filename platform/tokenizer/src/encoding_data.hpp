#pragma once
// The constant data of one encoding, as the build generates it: the pre-tokenisation
// pattern, the special tokens, the byte sequences of the ranks 0..token_count-1 and the
// index that finds a rank by its bytes. The byte arrays are carried packed and unpacked
// at the encoding's first use: most runs never count a token.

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

// What the build generates: the token bytes, lengths and block offsets of EncodingData
// packed with zstd, one after the other; the slots are filled as they are unpacked.
struct PackedEncoding {
  const char* pattern;
  std::size_t pattern_size;
  const SpecialToken* specials;
  std::size_t special_count;
  std::size_t token_bytes_size;
  std::size_t token_count;
  std::size_t slot_count;
  const unsigned char* packed;
  const unsigned char* packed_end;
};

extern const PackedEncoding kO200kBase;

// o200k_base's data, its arrays unpacked and its index built at the first call, kept for
// the life of the process; null when the packed arrays do not unpack to their sizes.
[[nodiscard]] const EncodingData* o200k_base();

}  // namespace tovan::tokenizer::data
