#pragma once
// A least-recently-used map from (byte length, BLAKE3 digest) of a text to its token
// count, of fixed capacity, behind one lock. The lock is held only for a lookup or an
// insertion, never while a text is encoded.

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "tovan/blake3/blake3.hpp"

namespace tovan::tokens {

struct TokenCacheKey {
  std::uint64_t length = 0;
  blake3::Digest digest{};

  [[nodiscard]] static TokenCacheKey of(std::string_view text);
  friend bool operator==(const TokenCacheKey&, const TokenCacheKey&) = default;
};

class TokenCache {
public:
  explicit TokenCache(std::size_t capacity);

  // The stored count, which becomes the most recently used entry.
  [[nodiscard]] std::optional<std::uint64_t> get(const TokenCacheKey& key);
  // Stores the count as the most recently used entry, replacing an entry of the same key
  // or else, when full, evicting the least recently used one.
  void put(const TokenCacheKey& key, std::uint64_t count);
  [[nodiscard]] std::size_t size() const;

private:
  // The digest is already uniformly random; a per-map seed keeps bucket placement from
  // being predictable across maps all the same.
  struct KeyHash {
    std::uint64_t seed;
    std::size_t operator()(const TokenCacheKey& k) const;
  };
  using Entry = std::pair<TokenCacheKey, std::uint64_t>;

  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<TokenCacheKey, std::list<Entry>::iterator, KeyHash> index_;
};

}  // namespace tovan::tokens
