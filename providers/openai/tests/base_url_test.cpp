/*
 * Table-driven checks of two functions: normalize_base_url, which trims a typed address and gives
 * it a scheme, and parse_base_url, which splits an address into a base, a query and a flag telling
 * whether the caller still has to put a version prefix before its endpoint paths. No network is
 * involved; both work on text alone. Refused addresses come back as an error text that quotes the
 * input.
 */
#include "tovan/openai/base_url.hpp"

#include <gtest/gtest.h>

namespace tovan::openai {
namespace {

TEST(BaseUrl, NormalisingAddsTheSchemeALocalHostNeeds) {
  const std::pair<const char*, const char*> cases[] = {
      {"  api.example.com/v1\t", "https://api.example.com/v1"},
      {"localhost:8080", "http://localhost:8080"},
      {"127.0.0.1", "http://127.0.0.1"},
      {"0.0.0.0:1234/v1", "http://0.0.0.0:1234/v1"},
      {"[::1]:8080/x", "http://[::1]:8080/x"},
      {"\u00a0ftp://Any.Where/ ", "ftp://Any.Where/"},
      {"", "https://"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(normalize_base_url(in), out) << in;
}

TEST(BaseUrl, SplittingGivesBaseQueryAndVersionPrefix) {
  struct Case {
    const char* in;
    const char* base;
    bool prefix;
  };
  // The flag is true when the path is empty or ends in a whole v1 segment, which is then cut off:
  // /openai/v1 leaves /openai. A v1 in the middle, or v12, leaves the path as it is and the flag
  // false. The default port 443 disappears, while 8080 stays.
  const Case cases[] = {
      {"https://api.example.com", "https://api.example.com", true},
      {"https://api.example.com/", "https://api.example.com", true},
      {"https://api.example.com/v1/", "https://api.example.com", true},
      {"https://API.Example.com:443/openai/v1", "https://api.example.com/openai", true},
      {"http://user:pw@host:8080/v1/chat/completions", "http://user:pw@host:8080/v1/chat/completions", false},
      {"https://host/api/v12", "https://host/api/v12", false},
      // Hosts in the forms a browser reads: an international name, IPv4 and IPv6 shorthands.
      {"https://B\u00fccher.Example/v1", "https://xn--bcher-kva.example", true},
      {"http://127.1:8080/v1", "http://127.0.0.1:8080", true},
      {"http://[0:0::1]:8080/x", "http://[::1]:8080/x", false},
      {"https://h/a b/v1", "https://h/a%20b", true},
  };
  for (const auto& c : cases) {
    auto got = parse_base_url(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error();
    EXPECT_EQ(got->base, c.base) << c.in;
    EXPECT_EQ(got->version_prefix, c.prefix) << c.in;
    EXPECT_TRUE(got->query.empty()) << c.in;
  }
  // The fragment is dropped, and both %20 and + decode to a space in the query values.
  auto query = parse_base_url("https://host/v1?a=1&b=two%20words&c=x+y#frag");
  ASSERT_TRUE(query);
  const std::vector<std::pair<std::string, std::string>> pairs = {{"a", "1"}, {"b", "two words"}, {"c", "x y"}};
  EXPECT_EQ(query->query, pairs);
  // Just the start of the message is compared, so the reason after the colon may be reworded
  // freely; the host cases below pin the full text.
  for (const char* bad : {"http://[::1", "https://host:port/v1", "https://"}) {
    auto refused = parse_base_url(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().starts_with(std::string("Invalid OPENAI_BASE_URL '") + bad + "': ")) << refused.error();
  }
  const std::pair<const char*, const char*> hosts[] = {
      {"https://a%3Cb/v1", "Invalid OPENAI_BASE_URL 'https://a%3Cb/v1': invalid domain character"},
      {"http://1.2.3.999/v1", "Invalid OPENAI_BASE_URL 'http://1.2.3.999/v1': invalid IPv4 address"},
  };
  for (auto [bad, message] : hosts) {
    auto refused = parse_base_url(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), message);
  }
}

}  // namespace
}  // namespace tovan::openai
