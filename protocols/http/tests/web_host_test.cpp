/*
 * Checks that hosts and URLs are read as browsers read them. The first test covers a host alone,
 * including the reason given for a refusal. The second covers cleaning up raw URL text and the
 * loopback and scheme checks, and the last covers absolute URLs, where cleaning and host parsing
 * meet.
 */
#include "tovan/http/web_host.hpp"

#include <gtest/gtest.h>

namespace tovan::http {
namespace {

TEST(WebHost, TheFormsABrowserAccepts) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Mcp.Example.COM", "mcp.example.com"},
      {"B%C3%BCcher.example", "xn--bcher-kva.example"},
      {"127.0.0%2E1", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
      {"0x7f.0.0.1", "127.0.0.1"},
      {"0177.0.0.1", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},
      {"192.168.0.257", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.4.", "1.2.3.4"},
      {"0x", "0.0.0.0"},
      {"example.0x", std::nullopt},
      {"example.09", std::nullopt},
      {"[0:0:0:0:0:0:0:1]", "[::1]"},
      {"[::FFFF:127.0.0.1]", "[::ffff:7f00:1]"},
      {"[2001:db8:0:0:1:0:0:1]", "[2001:db8::1:0:0:1]"},
      {"[1:0:1:0:1:0:1:0]", "[1:0:1:0:1:0:1:0]"},
      {"[::1", std::nullopt},
      {"[1::2::3]", std::nullopt},
      {"[::1.2.3.04]", std::nullopt},
      {"a%20b", std::nullopt},
      {"a%25b", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    auto got = web_host(in);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, out) << in;
  }
  const std::pair<const char*, const char*> reasons[] = {
      {"", "empty host"},           {"[1::2::3]", "invalid IPv6 address"}, {"1.2.3.999", "invalid IPv4 address"},
      {"xn--a.com", "invalid international domain name"}, {"a%3Cb", "invalid domain character"},
  };
  for (auto [in, reason] : reasons) {
    auto got = web_host(in);
    ASSERT_FALSE(got.has_value()) << in;
    EXPECT_EQ(got.error(), reason) << in;
  }
}

TEST(WebHost, UrlTextIsPreparedAsTheStandardReadsIt) {
  // Tabs and line breaks vanish even inside the text. A backslash becomes a slash only before the
  // query of a web scheme; elsewhere it is escaped. A stray % becomes %25, but %41 stays.
  const std::pair<std::string, std::string> cases[] = {
      {" \x01http://h/a\tb\n ", "http://h/ab"},
      {"http:\\\\h\\p?q\\", "http://h/p?q%5C"},
      {"foo:\\p", "foo:%5Cp"},
      {"http://B\xc3\xbc.example/a b", "http://B%C3%BC.example/a%20b"},
      {"http://h/100%?x=%41", "http://h/100%25?x=%41"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(web_url_text(in), out) << in;
  for (const char* host : {"localhost", "LocalHost", "127.0.0.2", "127.1", "0x7f.0.0.1", "[0::1]"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (const char* host : {"127.example", "10.0.0.1", "[::2]", "localhost.example", ""}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
  EXPECT_TRUE(is_special_scheme("HTTPS"));
  EXPECT_FALSE(is_special_scheme("mcp"));
}

TEST(WebHost, AbsoluteUrlsAreReadAsABrowserReadsThem) {
  struct Case {
    std::string text;
    std::expected<std::string, std::string> url;
  };
  // The first literal is split after \xbc because the following "c" is a hex digit and would
  // extend the escape. The mcp host keeps its capitals, unlike the web hosts. Port 65536 is one
  // above the largest valid port.
  const Case cases[] = {
      {"https://B\xc3\xbc" "cher.Example/a b?q", "https://xn--bcher-kva.example/a%20b?q"},
      {" HTTP://0x7f.1:8080/x ", "http://127.0.0.1:8080/x"},
      {"https://[0:0::1]:443/", "https://[::1]:443/"},
      {"mcp://Some.Host/x", "mcp://Some.Host/x"},
      {"file:///tmp/x", "file:///tmp/x"},
      {"w.example", std::unexpected("relative URL without a base")},
      {"/sub/path", std::unexpected("relative URL without a base")},
      {"https://", std::unexpected("empty host")},
      {"https://h:65536/", std::unexpected("invalid port number")},
      {"https://xn--a.com/", std::unexpected("invalid international domain name")},
      {"https://1.2.3.999/", std::unexpected("invalid IPv4 address")},
  };
  for (const auto& c : cases) EXPECT_EQ(web_url(c.text), c.url) << c.text;
}

}  // namespace
}  // namespace tovan::http
