#pragma once
// Byte sequence to rank: an open-addressing table over the encoding's data, built once
// where the data is unpacked (encoding_data.cpp), so that nothing is built at start.
// Lookups hash the bytes in place and allocate nothing.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "encoding_data.hpp"

namespace tovan::tokenizer {

class RankTable {
public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // Reads the encoding's data in place: the index was built with it, nothing is copied.
  explicit RankTable(const data::EncodingData& data)
      : bytes_(data.token_bytes),
        lengths_(data.token_lengths),
        blocks_(data.block_offsets),
        slots_(data.slots),
        count_(data.token_count),
        mask_(data.slot_count - 1) {}

  // The rank of exactly these bytes, or kNone.
  [[nodiscard]] std::uint32_t find(const unsigned char* bytes, std::size_t size) const {
    const std::uint64_t h = hash(bytes, size);
    const auto tag = static_cast<std::uint32_t>(h >> (32 + data::kRankBits)) << data::kRankBits;
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const std::uint32_t slot = word(slots_ + 4 * i);
      if (slot == kNone) {
        return kNone;
      }
      const std::uint32_t rank = slot & kRankMask;
      if ((slot & ~kRankMask) == tag && lengths_[rank] == size &&
          std::memcmp(bytes_ + offset(rank), bytes, size) == 0) {
        return rank;
      }
    }
  }

  [[nodiscard]] std::string_view bytes_of(std::uint32_t rank) const {
    return {reinterpret_cast<const char*>(bytes_ + offset(rank)), lengths_[rank]};
  }
  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] std::size_t slot_count() const { return mask_ + 1; }
  // The rank held by a slot, kNone when it is empty.
  [[nodiscard]] std::uint32_t slot_rank(std::size_t slot) const {
    const std::uint32_t w = word(slots_ + 4 * slot);
    return w == kNone ? kNone : w & kRankMask;
  }

  // The generator (tools/generate_rank_data.mjs) computes the same function.
  static std::uint64_t hash(const unsigned char* p, std::size_t n) {
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = n * k;
    while (n >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      h = (h ^ w) * k;
      h ^= h >> 29;
      p += 8;
      n -= 8;
    }
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < n; ++i) w |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    h = (h ^ w) * k;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
  }

private:
  static_assert(std::endian::native == std::endian::little, "the index is stored little-endian");
  static constexpr std::uint32_t kRankMask = (1u << data::kRankBits) - 1;

  static std::uint32_t word(const unsigned char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  }
  // The block's first offset plus the lengths of the ranks before this one in its block.
  [[nodiscard]] std::uint32_t offset(std::uint32_t rank) const {
    const std::size_t first = rank - rank % data::kOffsetStride;
    std::uint32_t at = word(blocks_ + 4 * (first / data::kOffsetStride));
    for (std::size_t r = first; r < rank; ++r) at += lengths_[r];
    return at;
  }

  const unsigned char* bytes_;
  const unsigned char* lengths_;
  const unsigned char* blocks_;
  const unsigned char* slots_;
  std::size_t count_;
  std::size_t mask_;
};

}  // namespace tovan::tokenizer
