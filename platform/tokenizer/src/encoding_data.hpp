#pragma once
// The constant data of one encoding, as the build generates it: the pre-tokenisation
// pattern, the special tokens and the byte sequences of the ranks 0..token_count-1.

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
};

extern const EncodingData kO200kBase;

}  // namespace tovan::tokenizer::data
