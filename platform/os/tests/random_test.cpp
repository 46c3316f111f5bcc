#include "tovan/os/random.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace tovan::os {
namespace {

TEST(Random, UuidV4FormatAndBits) {
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string u = uuid_v4();
    ASSERT_TRUE(std::regex_match(u, shape)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);

  // The version and variant bits are forced whatever the random bytes hold.
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xff);
  EXPECT_EQ(uuid_v4_from_bytes(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<std::uint8_t, 16> zeros{};
  EXPECT_EQ(uuid_v4_from_bytes(zeros), "00000000-0000-4000-8000-000000000000");
}

TEST(Random, UuidV7CarriesTheTimeFirst) {
  std::array<std::uint8_t, 16> zeros{};
  // 0x0123456789ab milliseconds lead the text; version 7 and the variant follow.
  EXPECT_EQ(uuid_v7_from_parts(0x0123456789abULL, zeros), "01234567-89ab-7000-8000-000000000000");
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xff);
  EXPECT_EQ(uuid_v7_from_parts(0, ones), "00000000-0000-7fff-bfff-ffffffffffff");

  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = uuid_v7();
  const std::string b = uuid_v7();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a, b);
  // Made later, never sorted earlier by its time prefix.
  EXPECT_LE(a.substr(0, 13), b.substr(0, 13));
}

TEST(Random, BytesDifferBetweenCalls) {
  auto a = random_bytes(32);
  auto b = random_bytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(random_bytes(0).has_value());
}

}  // namespace
}  // namespace tovan::os
