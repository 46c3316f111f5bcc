/*
 * Checks the token cache's eviction order, its handling of a repeated key, and what tells two keys
 * apart.
 */
#include "tovan/tokens/token_cache.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovan::tokens {
namespace {

TokenCacheKey key(int i) { return TokenCacheKey::of("text " + std::to_string(i)); }

TEST(TokenCache, EvictsTheLeastRecentlyUsed) {
  TokenCache cache(1024);
  for (int i = 0; i < 1024; ++i) cache.put(key(i), i);
  EXPECT_EQ(cache.size(), 1024u);
  // Touching the oldest entry makes it the newest, so the second oldest goes first.
  EXPECT_EQ(cache.get(key(0)), 0u);
  cache.put(key(1024), 1024);
  EXPECT_EQ(cache.size(), 1024u);
  // Entry 0 was just read, which left entry 1 as the oldest when 1024 came in.
  EXPECT_EQ(cache.get(key(1)), std::nullopt);
  EXPECT_EQ(cache.get(key(0)), 0u);
  EXPECT_EQ(cache.get(key(1024)), 1024u);
  cache.put(key(1025), 1025);
  // Entries 0 and 1024 were refreshed by the reads above, and 1 is gone, so 2 is next to leave.
  EXPECT_EQ(cache.get(key(2)), std::nullopt);
}

TEST(TokenCache, ReplacingAKeyKeepsOneEntryAndRefreshesIt) {
  TokenCache cache(2);
  cache.put(key(1), 10);
  cache.put(key(2), 20);
  cache.put(key(1), 11);  // now the newest
  EXPECT_EQ(cache.size(), 2u);
  cache.put(key(3), 30);
  EXPECT_EQ(cache.get(key(1)), 11u);
  EXPECT_EQ(cache.get(key(2)), std::nullopt);
}

TEST(TokenCache, KeysDifferByLengthOrDigest) {
  EXPECT_EQ(TokenCacheKey::of("abc"), TokenCacheKey::of("abc"));
  EXPECT_NE(TokenCacheKey::of("abc"), TokenCacheKey::of("abd"));
  EXPECT_EQ(TokenCacheKey::of("").length, 0u);
  // Built by length because a plain literal of zero bytes would convert to an empty string; zero
  // bytes count towards the key's length.
  EXPECT_EQ(TokenCacheKey::of(std::string(5, '\0')).length, 5u);
}

}  // namespace
}  // namespace tovan::tokens
