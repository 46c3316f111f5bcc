/*
 * Tests discovery from the building of the metadata URL to the finished endpoint pair. The first
 * two tests check pure functions by tables; the others run discover_endpoints against a local
 * server that is given its replies beforehand. That server speaks plain HTTP, which works only
 * because the transport policy admits loopback, and its request count shows what was sent and what
 * was stopped earlier.
 */
#include <gtest/gtest.h>

#include "tovan/async/runtime.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/oauth/endpoint_discovery.hpp"

namespace tovan::oauth {
namespace {

TEST(Discovery, MetadataPathResolvesAgainstTheHost) {
  struct Case {
    std::string host, url;
  };
  // Without its final slash "sub" is replaced, with it the segment stays. The last host is
  // lower-cased and converted to its ASCII form. Its literal is split after \xbc because the c
  // that follows would otherwise be read as another hex digit.
  const Case cases[] = {
      {"https://w.example", "https://w.example/oidc/.well-known/oauth-authorization-server"},
      {"https://w.example/sub", "https://w.example/oidc/.well-known/oauth-authorization-server"},
      {"https://w.example/sub/", "https://w.example/sub/oidc/.well-known/oauth-authorization-server"},
      {"https://B\xc3\xbc" "cher.example", "https://xn--bcher-kva.example/oidc/.well-known/oauth-authorization-server"},
  };
  for (const auto& c : cases) EXPECT_EQ(metadata_url(c.host).value(), c.url) << c.host;
  // What is no absolute URL fails with the parser's reason alone.
  const std::pair<const char*, const char*> refused[] = {
      {"w.example", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://w.example:70000", "invalid port number"},
  };
  // The reason must arrive bare, without the "Invalid OIDC URL" prefix that a failed resolution
  // gets.
  for (auto [host, reason] : refused) {
    auto r = metadata_url(host);
    ASSERT_FALSE(r.has_value()) << host;
    EXPECT_EQ(r.error().message(), reason) << host;
  }
}

TEST(Discovery, TransportPolicyAllowsHttpsAndLoopbackHttpOnly) {
  struct Case {
    std::string url;
    std::optional<bool> loopback;  // none: refused
  };
  const Case cases[] = {
      {"https://w.example/x", false},   {"http://127.0.0.2:9/x", true}, {"http://[::1]/x", true},
      {"http://LOCALHOST:5/x", true},   {"http://w.example/x", std::nullopt},
      {"http://10.0.0.1/x", std::nullopt}, {"ftp://127.0.0.1/x", std::nullopt},
      {"http://127.1:9/x", true},       {"http://0x7f.0.0.1/x", true},  {"http://[0:0::1]/x", true},
      {"http://127.example/x", std::nullopt}, {"http://2130706433/x", true},
  };
  for (const auto& c : cases) {
    auto r = check_endpoint_transport(c.url);
    if (c.loopback) {
      ASSERT_TRUE(r.has_value()) << c.url;
      // Success alone is not enough, as the value selects the redirect policy of the client.
      EXPECT_EQ(*r, *c.loopback) << c.url;
    } else {
      ASSERT_FALSE(r.has_value()) << c.url;
      EXPECT_EQ(r.error().message(), "OAuth endpoint must use HTTPS unless it targets loopback");
    }
  }
}

// The test framework builds a new fixture for each test, so replies and request counts do not
// carry over.
struct DiscoveryTest : ::testing::Test {
  Result<AuthServerEndpoints> discover(std::string host) { return runtime.block_on(discover_endpoints(std::move(host))); }
  async::Runtime runtime;
  loopback::Server server;
};

TEST_F(DiscoveryTest, ReadsBothEndpointsFromTheMetadataDocument) {
  // The token endpoint points back at the local server, whose port is known only at run time, so
  // the JSON is put together from pieces.
  server.reply(loopback::Reply::json(
      200, R"({"issuer":"x","authorization_endpoint":"https://w.example/authorize?a=1","token_endpoint":")" +
               server.url("/token") + R"("})"));
  auto r = discover(server.url("/sub/"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The query in the authorization endpoint must come through unchanged.
  EXPECT_EQ(r->authorization_endpoint, "https://w.example/authorize?a=1");
  EXPECT_EQ(r->token_endpoint, server.url("/token"));
  // The final slash of the host given above keeps /sub/ in the requested path.
  EXPECT_EQ(server.request(0).target, "/sub/oidc/.well-known/oauth-authorization-server");
}

TEST_F(DiscoveryTest, FailuresNameWhatWasWrong) {
  struct Case {
    loopback::Reply reply;
    std::string error;
  };
  const std::string meta = server.url("/oidc/.well-known/oauth-authorization-server");
  // Each case gets one step further than the one before: status, authorization endpoint, token
  // endpoint, transport, and last an address that is not absolute. The number 5 counts as not
  // found because only strings are accepted, and the relative token path is not resolved against
  // the host.
  const Case cases[] = {
      {loopback::Reply::text(404, "no"), "Failed to get OIDC configuration from " + meta},
      {loopback::Reply::json(200, R"({"authorization_endpoint":5})"),
       "authorization_endpoint not found in OIDC configuration"},
      {loopback::Reply::json(200, R"({"authorization_endpoint":"https://a"})"),
       "token_endpoint not found in OIDC configuration"},
      {loopback::Reply::json(200, R"({"authorization_endpoint":"https://a","token_endpoint":"http://w.example/t"})"),
       "OAuth endpoint must use HTTPS unless it targets loopback"},
      {loopback::Reply::json(200, R"({"authorization_endpoint":"https://a","token_endpoint":"/oidc/v1/token"})"),
       "relative URL without a base"},
  };
  for (const auto& c : cases) {
    // One reply is enough for each round, as none of these cases leads to a second request.
    server.reply(c.reply);
    auto r = discover(server.url());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
  }
  // A plain-HTTP host elsewhere is refused before anything is sent.
  const auto before = server.request_count();
  auto remote = discover("http://w.example");
  ASSERT_FALSE(remote.has_value());
  EXPECT_EQ(remote.error().message(), "OAuth endpoint must use HTTPS unless it targets loopback");
  EXPECT_EQ(server.request_count(), before);
}

TEST_F(DiscoveryTest, LoopbackRedirectsStayUnderThePolicy) {
  // The first request is allowed, but its redirect leads to plain HTTP on another host.
  server.reply(loopback::Reply(302).header("Location", "http://w.example/meta"));
  auto away = discover(server.url());
  ASSERT_FALSE(away.has_value());
  // The search is for a part of the text because the displayed error may hold more than the
  // message. It also shows that describe replaced the HTTP layer's wording.
  EXPECT_NE(away.error().message().find("redirect violates the OAuth endpoint transport policy"), std::string::npos)
      << away.error().message();

  // The server keeps redirecting to itself, which the policy allows, so only the limit on
  // redirects can end the chain.
  for (int i = 0; i < 11; ++i) server.reply(loopback::Reply(302).header("Location", server.url("/again")));
  auto looping = discover(server.url());
  ASSERT_FALSE(looping.has_value());
  EXPECT_NE(looping.error().message().find("too many redirects"), std::string::npos) << looping.error().message();
  // One request belongs to the refused redirect above. The loop adds the first request and ten
  // followed redirects; the eleventh redirect is answered with the error and not followed.
  EXPECT_EQ(server.request_count(), 1u + 11u);
}

}  // namespace
}  // namespace tovan::oauth
