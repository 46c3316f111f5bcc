#include "encoding_data.hpp"

#include <zstd.h>

#include <cstring>
#include <memory>

#include "rank_table.hpp"

namespace tovan::tokenizer::data {

namespace {

struct Unpacked {
  std::unique_ptr<unsigned char[]> arrays;
  EncodingData data;
};

// An open-addressing table filled in rank order with linear probing: each slot holds a
// rank in its low kRankBits bits and the top bits of the token's hash above them, all ones
// when empty (RankTable::find reads it).
void fill_slots(unsigned char* slots, const EncodingData& d) {
  std::memset(slots, 0xFF, 4 * d.slot_count);
  const std::size_t mask = d.slot_count - 1;
  std::size_t offset = 0;
  for (std::uint32_t rank = 0; rank < d.token_count; ++rank) {
    const std::size_t length = d.token_lengths[rank];
    const std::uint64_t h = RankTable::hash(d.token_bytes + offset, length);
    offset += length;
    std::size_t i = h & mask;
    std::uint32_t word = 0;
    for (;; i = (i + 1) & mask) {
      std::memcpy(&word, slots + 4 * i, 4);
      if (word == RankTable::kNone) break;
    }
    word = static_cast<std::uint32_t>(h >> (32 + kRankBits)) << kRankBits | rank;
    std::memcpy(slots + 4 * i, &word, 4);
  }
}

std::unique_ptr<Unpacked> unpack(const PackedEncoding& p) {
  const std::size_t block_count = (p.token_count + kOffsetStride - 1) / kOffsetStride;
  const std::size_t packed_arrays = p.token_bytes_size + p.token_count + 4 * block_count;
  const std::size_t size = packed_arrays + 4 * p.slot_count;
  const auto packed_size = static_cast<std::size_t>(p.packed_end - p.packed);
  if (ZSTD_getFrameContentSize(p.packed, packed_size) != packed_arrays) return nullptr;
  auto out = std::make_unique<Unpacked>();
  out->arrays = std::make_unique_for_overwrite<unsigned char[]>(size);
  const std::size_t got = ZSTD_decompress(out->arrays.get(), packed_arrays, p.packed, packed_size);
  if (ZSTD_isError(got) || got != packed_arrays) return nullptr;
  const unsigned char* at = out->arrays.get();
  out->data = EncodingData{
      .pattern = p.pattern,
      .pattern_size = p.pattern_size,
      .specials = p.specials,
      .special_count = p.special_count,
      .token_bytes = at,
      .token_bytes_size = p.token_bytes_size,
      .token_lengths = at + p.token_bytes_size,
      .token_count = p.token_count,
      .block_offsets = at + p.token_bytes_size + p.token_count,
      .slots = at + p.token_bytes_size + p.token_count + 4 * block_count,
      .slot_count = p.slot_count,
  };
  fill_slots(out->arrays.get() + packed_arrays, out->data);
  return out;
}

}  // namespace

const EncodingData* o200k_base() {
  // Never freed: a thread may still count tokens while the process exits.
  static const Unpacked* const unpacked = unpack(kO200kBase).release();
  return unpacked ? &unpacked->data : nullptr;
}

}  // namespace tovan::tokenizer::data
