#pragma once
// Byte sequence to rank: an open-addressing table over the encoding's constant data.
// Lookups hash the bytes in place and allocate nothing.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "encoding_data.hpp"

namespace tovan::tokenizer {

class RankTable {
public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  explicit RankTable(const data::EncodingData& data);

  // The rank of exactly these bytes, or kNone.
  [[nodiscard]] std::uint32_t find(const unsigned char* bytes, std::size_t size) const {
    const std::uint64_t h = hash(bytes, size);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.rank == kNone) {
        return kNone;
      }
      if (s.tag == tag && lengths_[s.rank] == size && std::memcmp(bytes_ + offsets_[s.rank], bytes, size) == 0) {
        return s.rank;
      }
    }
  }

  [[nodiscard]] std::string_view bytes_of(std::uint32_t rank) const {
    return {reinterpret_cast<const char*>(bytes_ + offsets_[rank]), lengths_[rank]};
  }
  [[nodiscard]] std::size_t size() const { return offsets_.size(); }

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
  struct Slot {
    std::uint32_t rank = kNone;
    std::uint32_t tag = 0;
  };

  const unsigned char* bytes_;
  const unsigned char* lengths_;
  std::vector<std::uint32_t> offsets_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

inline RankTable::RankTable(const data::EncodingData& data) : bytes_(data.token_bytes), lengths_(data.token_lengths) {
  offsets_.resize(data.token_count);
  std::uint32_t at = 0;
  for (std::size_t r = 0; r < data.token_count; ++r) {
    offsets_[r] = at;
    at += lengths_[r];
  }
  std::size_t capacity = 1;
  while (capacity < data.token_count * 2) capacity <<= 1;
  slots_.resize(capacity);
  mask_ = capacity - 1;
  for (std::uint32_t r = 0; r < data.token_count; ++r) {
    const std::uint64_t h = hash(bytes_ + offsets_[r], lengths_[r]);
    std::size_t i = h & mask_;
    while (slots_[i].rank != kNone) i = (i + 1) & mask_;
    slots_[i] = Slot{r, static_cast<std::uint32_t>(h >> 32)};
  }
}

}  // namespace tovan::tokenizer
