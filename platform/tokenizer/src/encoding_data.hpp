#pragma once
// The constant data of one encoding, as the build generates it: the pre-tokenisation
// pattern, the special tokens, the byte sequences of the ranks 0..token_count-1 and the
// index that finds a rank by its bytes.

#include <cstddef>
#include <cstdint>

namespace tovan::tokenizer::data {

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
  // Little-endian uint32 words: each rank's offset into token_bytes, then slot_count
  // (a power of two) lookup slots of two words each, the rank (all ones when empty) and
  // the upper half of the token's hash.
  const unsigned char* token_offsets;
  const unsigned char* slots;
  std::size_t slot_count;
};

extern const EncodingData kO200kBase;

}  // namespace tovan::tokenizer::data
