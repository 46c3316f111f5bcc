/*
 * Implements the cache as a list of entries, newest use first, and an index from key to list
 * position. get and put move an entry by splicing its node, which leaves the stored iterators
 * valid, and put changes both containers under one mutex so that the two keep the same keys.
 */
#include "tovan/tokens/token_cache.hpp"

#include <cstring>
#include <random>

namespace tovan::tokens {

TokenCacheKey TokenCacheKey::of(std::string_view text) {
  return TokenCacheKey{static_cast<std::uint64_t>(text.size()), blake3::hash(text)};
}

std::size_t TokenCache::KeyHash::operator()(const TokenCacheKey& k) const {
  std::uint64_t h;
  std::memcpy(&h, k.digest.data(), sizeof h);
  h ^= seed ^ (k.length * 0x9E3779B97F4A7C15ull);
  h *= 0xD6E8FEB86659FD93ull;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

TokenCache::TokenCache(std::size_t capacity)
    : capacity_(capacity), index_(capacity, KeyHash{std::random_device{}() * 0x100000001B3ull + std::random_device{}()}) {
  index_.reserve(capacity);
}

std::optional<std::uint64_t> TokenCache::get(const TokenCacheKey& key) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

void TokenCache::put(const TokenCacheKey& key, std::uint64_t count) {
  std::lock_guard lock(mutex_);
  if (auto it = index_.find(key); it != index_.end()) {
    it->second->second = count;
    order_.splice(order_.begin(), order_, it->second);
    return;
  }
  // Without this, a capacity of 0 would reach back() on an empty list below.
  if (capacity_ == 0) return;
  if (order_.size() >= capacity_) {
    // The index goes first, because the key to erase is read from the node that pop_back destroys.
    index_.erase(order_.back().first);
    order_.pop_back();
  }
  order_.emplace_front(key, count);
  index_.emplace(key, order_.begin());
}

std::size_t TokenCache::size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace tovan::tokens
