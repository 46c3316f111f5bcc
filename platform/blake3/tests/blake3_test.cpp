#include "tovan/blake3/blake3.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tovan::blake3 {
namespace {

// The input of the published test vectors: bytes 0, 1, ..., 250, 0, 1, ... repeated.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i % 251);
  return v;
}

struct Vector {
  std::size_t length;
  const char* hash;  // the first 32 bytes of the published output
};

// From the published vector file, at the lengths around block, chunk and tree edges.
constexpr Vector kVectors[] = {
    {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
    {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
    {2, "7b7015bb92cf0b318037702a6cdd81dee41224f734684c2c122cd6359cb1ee63"},
    {3, "e1be4d7a8ab5560aa4199eea339849ba8e293d55ca0a81006726d184519e647f"},
    {64, "4eed7141ea4a5cd4b788606bd23f46e212af9cacebacdc7d1f4c6dc7f2511b98"},
    {65, "de1e5fa0be70df6d2be8fffd0e99ceaa8eb6e8c93a63f2d8d1c30ecb6b263dee"},
    {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
    {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
    {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
    {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
    {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
};

TEST(Blake3, PublishedVectors) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(to_hex(hash(pattern(v.length))), v.hash) << "length " << v.length;
  }
  EXPECT_EQ(to_hex(hash("abc")), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

TEST(Blake3, ExtendedOutputOfTheEmptyInput) {
  std::uint8_t out[131];
  Hasher().finalize_xof(out);
  EXPECT_EQ(to_hex(out),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262e00f03e7b69af26b7faaf09fcd33305033"
            "8ddfe085b8cc869ca98b206c08243a26f5487789e8f660afe6c99ef9e0c52b92e7393024a80459cf91f476f9ffdbda7001"
            "c22e159b402631f277ca96f2defdf1078282314e763699a31c5363165421cce14d");

  // Reading from an offset gives the same bytes as the tail of a longer read.
  std::uint8_t tail[70];
  Hasher().finalize_xof(tail, 61);
  EXPECT_EQ(0, std::memcmp(tail, out + 61, sizeof tail));
}

TEST(Blake3, KeyedAndDerivedKeyVectors) {
  Key key;
  std::memcpy(key.data(), "whats the Elvish word for friend", 32);
  EXPECT_EQ(to_hex(keyed_hash(key, {})), "92b2b75604ed3c761f9d6f62392c8a9227ad0ea3f09573e783f1498a4ed60d26");
  EXPECT_EQ(to_hex(derive_key("BLAKE3 2019-12-27 16:29:52 test vectors context", {})),
            "2cc39783c223154fea8dfb7c1b1660f2ac2dcbd1c1de8277b0b0dd39b7e50d7d");
  // The modes are separated: same input, three different outputs.
  auto data = pattern(1025);
  EXPECT_NE(keyed_hash(key, data), hash(data));
  EXPECT_NE(derive_key("ctx", data), hash(data));
}

// Feeding the input in pieces of any size gives the one-shot hash, across block (64),
// chunk (1024) and tree edges (2, 3, 4, 8 chunks and one past).
TEST(Blake3, IncrementalMatchesOneShot) {
  const std::size_t lengths[] = {0, 63, 64, 65, 1023, 1024, 1025, 2047, 2048, 2049,
                                 3072, 3073, 4096, 4097, 8192, 8193, 31744};
  const std::size_t pieces[] = {1, 7, 64, 100, 1024, 1025, 4096};
  for (std::size_t n : lengths) {
    auto data = pattern(n);
    Digest whole = hash(data);
    for (std::size_t piece : pieces) {
      Hasher h;
      for (std::size_t at = 0; at < n; at += piece) {
        h.update(std::span(data).subspan(at, std::min(piece, n - at)));
      }
      EXPECT_EQ(h.finalize(), whole) << "length " << n << " piece " << piece;
    }
  }
}

TEST(Blake3, FinalizeLeavesTheHasherUsable) {
  auto data = pattern(3000);
  Hasher h;
  h.update(std::span(data).first(1500));
  EXPECT_EQ(h.finalize(), hash(std::span(data).first(1500)));
  h.update(std::span(data).subspan(1500));
  EXPECT_EQ(h.finalize(), hash(data));
}

}  // namespace
}  // namespace tovan::blake3
