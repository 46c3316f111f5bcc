#pragma once
// The BLAKE3 hash: the plain 32-byte hash, the keyed hash and key derivation, with an
// incremental hasher whose output may be read at any length (extendable output).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tovan::blake3 {

inline constexpr std::size_t kOutLen = 32;
inline constexpr std::size_t kKeyLen = 32;
inline constexpr std::size_t kBlockLen = 64;
inline constexpr std::size_t kChunkLen = 1024;

using Digest = std::array<std::uint8_t, kOutLen>;
using Key = std::array<std::uint8_t, kKeyLen>;

class Hasher {
public:
  // The plain hash.
  Hasher();
  // The keyed hash (a MAC or a PRF) under a 32-byte key.
  static Hasher keyed(const Key& key);
  // Key derivation: `context` names the purpose and should be a fixed, unique text; the
  // key material is then fed through update().
  static Hasher derive_key(std::string_view context);

  Hasher& update(std::span<const std::uint8_t> input);
  Hasher& update(std::string_view input);

  // The first 32 bytes of the output. The hasher is left as it was, so more input may
  // follow and finalize may be called again.
  [[nodiscard]] Digest finalize() const;
  // `out.size()` bytes of output starting at byte `seek`.
  void finalize_xof(std::span<std::uint8_t> out, std::uint64_t seek = 0) const;

  // A node of the tree before compression (defined in the source).
  struct Output;

private:
  struct ChunkState {
    std::array<std::uint32_t, 8> cv{};
    std::uint64_t chunk_counter = 0;
    std::array<std::uint8_t, kBlockLen> block{};
    std::uint8_t block_len = 0;
    std::uint8_t blocks_compressed = 0;
    std::uint32_t flags = 0;

    [[nodiscard]] std::size_t len() const { return kBlockLen * blocks_compressed + block_len; }
  };
  Hasher(const std::array<std::uint32_t, 8>& key_words, std::uint32_t flags);
  [[nodiscard]] Output root_output() const;
  void push_chunk_cv(std::array<std::uint32_t, 8> cv, std::uint64_t total_chunks);
  static void chunk_update(ChunkState& state, std::span<const std::uint8_t> input);
  [[nodiscard]] static Output chunk_output(const ChunkState& state);

  std::array<std::uint32_t, 8> key_words_;
  std::uint32_t flags_;
  ChunkState chunk_;
  // One chaining value per level of the tree that awaits its right sibling; 54 levels
  // cover 2^64 bytes.
  std::array<std::array<std::uint32_t, 8>, 54> cv_stack_{};
  std::uint8_t cv_stack_len_ = 0;
};

// One-shot forms.
[[nodiscard]] Digest hash(std::span<const std::uint8_t> input);
[[nodiscard]] Digest hash(std::string_view input);
[[nodiscard]] Digest keyed_hash(const Key& key, std::span<const std::uint8_t> input);
[[nodiscard]] Key derive_key(std::string_view context, std::span<const std::uint8_t> material);

// Lower-case hexadecimal text of any byte sequence.
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace tovan::blake3
