/*
 * Computes BLAKE3 hashes in plain, keyed and key-derivation modes, which differ in the starting
 * key words and the mode flags passed to the compressions. Input fills one open chunk block by
 * block; a closed chunk becomes an eight-word chaining value, merged on a stack with equal-sized
 * subtrees to its left. Finalizing folds that stack onto the open chunk and compresses the last
 * node with the root flag, for as many bytes as asked. Because the last node needs that flag, the
 * open chunk stays open until more input arrives.
 */
#include "tovan/blake3/blake3.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tovan::blake3 {

namespace {

using Words8 = std::array<std::uint32_t, 8>;
using Words16 = std::array<std::uint32_t, 16>;

constexpr Words8 kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                        0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// The flags are joined with OR into one state word, so each has a bit of its own.
constexpr std::uint32_t kChunkStart = 1u << 0;
constexpr std::uint32_t kChunkEnd = 1u << 1;
constexpr std::uint32_t kParent = 1u << 2;
constexpr std::uint32_t kRoot = 1u << 3;
constexpr std::uint32_t kKeyedHash = 1u << 4;
constexpr std::uint32_t kDeriveKeyContext = 1u << 5;
constexpr std::uint32_t kDeriveKeyMaterial = 1u << 6;

// The message word order of each of the seven rounds: the permutation applied 0..6 times.
constexpr std::array<std::array<std::uint8_t, 16>, 7> kSchedule = [] {
  constexpr std::array<std::uint8_t, 16> perm = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
  std::array<std::array<std::uint8_t, 16>, 7> s{};
  for (std::uint8_t i = 0; i < 16; ++i) s[0][i] = i;
  for (std::size_t r = 1; r < 7; ++r) {
    // Each row reads the one before it through perm: row 1 starts with 2, and row 2 with
    // s[1][perm[0]] = s[1][2] = 3.
    for (std::size_t i = 0; i < 16; ++i) s[r][i] = s[r - 1][perm[i]];
  }
  return s;
}();

inline std::uint32_t load32(const std::uint8_t* p) {
  // Bytes 01 02 03 04 give 0x04030201 whatever the host's byte order. The casts come before the
  // shifts so that a high top byte is not shifted into the sign bit of an int.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void store32(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
  p[2] = static_cast<std::uint8_t>(w >> 16);
  p[3] = static_cast<std::uint8_t>(w >> 24);
}

inline Words16 block_words(const std::uint8_t* block) {
  Words16 m;
  for (std::size_t i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
  return m;
}

inline void g(Words16& v, std::size_t a, std::size_t b, std::size_t c, std::size_t d, std::uint32_t x,
              std::uint32_t y) {
  // Each statement uses a word the one before has just changed, so their order is part of the
  // result.
  v[a] = v[a] + v[b] + x;
  v[d] = std::rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = std::rotr(v[b] ^ v[c], 12);
  v[a] = v[a] + v[b] + y;
  v[d] = std::rotr(v[d] ^ v[a], 8);
  v[c] = v[c] + v[d];
  v[b] = std::rotr(v[b] ^ v[c], 7);
}

// The full 16-word state after the seven rounds and the feed-forward.
Words16 compress(const Words8& cv, const Words16& m, std::uint64_t counter, std::uint32_t block_len,
                 std::uint32_t flags) {
  Words16 v = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
               kIv[0], kIv[1], kIv[2], kIv[3], static_cast<std::uint32_t>(counter),
               static_cast<std::uint32_t>(counter >> 32), block_len, flags};
  for (const auto& s : kSchedule) {
    // Four calls mix the columns of the state seen as a 4x4 square, the next four its diagonals;
    // within a group no two calls touch the same word.
    g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (std::size_t i = 0; i < 8; ++i) {
    // The lower half must be folded first: it needs v[i + 8] as the rounds left it, before the
    // next line mixes the input chaining value into it.
    v[i] ^= v[i + 8];
    v[i + 8] ^= cv[i];
  }
  return v;
}

Words8 first8(const Words16& v) {
  Words8 out;
  std::copy_n(v.begin(), 8, out.begin());
  return out;
}

Words8 key_words(const std::uint8_t* key) {
  Words8 w;
  for (std::size_t i = 0; i < 8; ++i) w[i] = load32(key + 4 * i);
  return w;
}

}  // namespace

// What a node of the tree would give: its chaining value, or as the root any amount of
// output.
struct Hasher::Output {
  // For a chunk, the value left by its earlier blocks; for a parent, the key words.
  Words8 input_cv;
  Words16 block;
  std::uint64_t counter;
  std::uint32_t block_len;
  std::uint32_t flags;

  [[nodiscard]] Words8 chaining_value() const { return first8(compress(input_cv, block, counter, block_len, flags)); }

  void root_bytes(std::span<std::uint8_t> out, std::uint64_t seek) const {
    // Output comes in 64-byte blocks numbered from 0, and this number replaces the node's own
    // counter. With seek 61 and 70 bytes wanted, block 0 gives its last 3 bytes, block 1 gives 64
    // and block 2 the remaining 3.
    std::uint64_t block_counter = seek / (2 * kOutLen);
    std::size_t offset = static_cast<std::size_t>(seek % (2 * kOutLen));
    std::size_t written = 0;
    while (written < out.size()) {
      Words16 words = compress(input_cv, block, block_counter, block_len, flags | kRoot);
      std::uint8_t bytes[64];
      for (std::size_t i = 0; i < 16; ++i) store32(bytes + 4 * i, words[i]);
      std::size_t take = std::min(out.size() - written, sizeof bytes - offset);
      std::memcpy(out.data() + written, bytes + offset, take);
      written += take;
      offset = 0;
      ++block_counter;
    }
  }
};

namespace {

Hasher::Output parent_output(const Words8& left, const Words8& right, const Words8& key, std::uint32_t flags) {
  Words16 block;
  std::copy(left.begin(), left.end(), block.begin());
  std::copy(right.begin(), right.end(), block.begin() + 8);
  // A parent has counter 0 and a full block: the left child in words 0 to 7, the right in 8 to 15.
  // Swapping the children would change the hash.
  return {key, block, 0, static_cast<std::uint32_t>(kBlockLen), flags | kParent};
}

}  // namespace

Hasher::Hasher() : Hasher(kIv, 0) {}

Hasher::Hasher(const std::array<std::uint32_t, 8>& key_words, std::uint32_t flags)
    : key_words_(key_words), flags_(flags) {
  chunk_.cv = key_words;
  chunk_.flags = flags;
}

Hasher Hasher::keyed(const Key& key) { return Hasher(key_words(key.data()), kKeyedHash); }

Hasher Hasher::derive_key(std::string_view context) {
  Hasher context_hasher(kIv, kDeriveKeyContext);
  // The context is hashed under its own flag, and the 32 bytes of that hash become the key for the
  // material, which update then receives.
  context_hasher.update(context);
  Key context_key;
  context_hasher.finalize_xof(context_key);
  return Hasher(key_words(context_key.data()), kDeriveKeyMaterial);
}

void Hasher::chunk_update(ChunkState& state, std::span<const std::uint8_t> input) {
  while (!input.empty()) {
    // A full block is compressed only once more input shows it is not the chunk's last.
    if (state.block_len == kBlockLen) {
      // Just the first block of a chunk carries the start flag; chunk_output repeats this test
      // because a chunk of one block needs both start and end.
      std::uint32_t start = state.blocks_compressed == 0 ? kChunkStart : 0;
      state.cv = first8(compress(state.cv, block_words(state.block.data()), state.chunk_counter,
                                 static_cast<std::uint32_t>(kBlockLen), state.flags | start));
      ++state.blocks_compressed;
      // chunk_output reads the whole block, so a short last block must be followed by zeros, not
      // by bytes of the block before.
      state.block.fill(0);
      state.block_len = 0;
    }
    std::size_t take = std::min(kBlockLen - state.block_len, input.size());
    std::memcpy(state.block.data() + state.block_len, input.data(), take);
    state.block_len = static_cast<std::uint8_t>(state.block_len + take);
    input = input.subspan(take);
  }
}

Hasher::Output Hasher::chunk_output(const ChunkState& state) {
  std::uint32_t start = state.blocks_compressed == 0 ? kChunkStart : 0;
  return {state.cv, block_words(state.block.data()), state.chunk_counter, state.block_len,
          state.flags | start | kChunkEnd};
}

// Merges completed subtrees: after `total_chunks` chunks, every trailing zero bit of the
// count marks a pair of equal-sized subtrees that can be joined.
void Hasher::push_chunk_cv(std::array<std::uint32_t, 8> cv, std::uint64_t total_chunks) {
  // The count must be at least 1, or the loop would not end. At 4 chunks it merges twice, leaving
  // one subtree of four; at 6 it merges once, leaving subtrees of four and two. No parent made
  // here is the root, since update calls this only when more input follows.
  while ((total_chunks & 1) == 0) {
    --cv_stack_len_;
    cv = parent_output(cv_stack_[cv_stack_len_], cv, key_words_, flags_).chaining_value();
    total_chunks >>= 1;
  }
  cv_stack_[cv_stack_len_++] = cv;
}

Hasher& Hasher::update(std::span<const std::uint8_t> input) {
  while (!input.empty()) {
    // A full chunk is closed only once more input shows it is not the last one.
    if (chunk_.len() == kChunkLen) {
      Words8 cv = chunk_output(chunk_).chaining_value();
      std::uint64_t total = chunk_.chunk_counter + 1;
      push_chunk_cv(cv, total);
      chunk_ = ChunkState{};
      // Every chunk starts again from the key words, not from the previous chunk's result; the
      // counter is what tells equal chunks apart.
      chunk_.cv = key_words_;
      chunk_.chunk_counter = total;
      chunk_.flags = flags_;
    }
    // Stopping at the chunk's end keeps chunk_update from running past it, as that method checks
    // only block limits.
    std::size_t take = std::min(kChunkLen - chunk_.len(), input.size());
    chunk_update(chunk_, input.first(take));
    input = input.subspan(take);
  }
  return *this;
}

Hasher& Hasher::update(std::string_view input) {
  return update(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
}

Hasher::Output Hasher::root_output() const {
  Output out = chunk_output(chunk_);
  // Goes from the newest, smallest subtree to the oldest. With seven chunks the stack holds
  // subtrees of four and two: the open chunk joins the two first, then the four. An empty stack
  // leaves the chunk itself as root. The hasher is not changed, so more input may follow.
  for (std::size_t i = cv_stack_len_; i-- > 0;) {
    out = parent_output(cv_stack_[i], out.chaining_value(), key_words_, flags_);
  }
  return out;
}

Digest Hasher::finalize() const {
  Digest d;
  root_output().root_bytes(d, 0);
  return d;
}

void Hasher::finalize_xof(std::span<std::uint8_t> out, std::uint64_t seek) const {
  root_output().root_bytes(out, seek);
}

Digest hash(std::span<const std::uint8_t> input) { return Hasher().update(input).finalize(); }

Digest hash(std::string_view input) { return Hasher().update(input).finalize(); }

Digest keyed_hash(const Key& key, std::span<const std::uint8_t> input) {
  return Hasher::keyed(key).update(input).finalize();
}

Key derive_key(std::string_view context, std::span<const std::uint8_t> material) {
  return Hasher::derive_key(context).update(material).finalize();
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0xAF gives "af".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace tovan::blake3
