// The app proxy's handlers with an injected peer address and the guest store under an
// injected clock; the routes themselves are exercised through `tovan serve` in
// serve_proxy.mjs.
#include <gtest/gtest.h>

#include <tovan/json/json.hpp>

#include "tovan/acp_http/app_proxy.hpp"

namespace tovan::acp_http::mcp_app_proxy {
namespace {

using namespace std::chrono_literals;

// The time sits behind a shared pointer, so a test can move `*clock.now` after the store has its
// clock and the store sees the change.
struct FakeClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + 1000h);
  GuestContentStore::Clock clock() const {
    // Copies the pointer rather than `this`, so the function stays usable after the FakeClock is
    // gone.
    return [now = now] { return *now; };
  }
};

// Later checks depend on these two values: the key that requests must present, and the guest base
// URL that shows up in `guestUrl` and in the frame-src policy.
McpAppProxyState state_with(std::shared_ptr<GuestContentStore> store) {
  return McpAppProxyState{"the-key", "http://127.0.0.1:4000", std::move(store)};
}

// The secret is pasted in without JSON escaping, so it must not contain quotes or backslashes.
std::string store_body(std::string_view secret) {
  return R"({"secret":")" + std::string(secret) + R"(","html":"<p>hi</p>","csp":null})";
}

TEST(AppProxyHandlers, WrongSecretComesBeforeThePeerCheck) {
  const auto state = state_with(std::make_shared<GuestContentStore>());
  // Each case runs against both handlers, which share the status but word their refusals
  // differently. The texts stay empty for 200, where bodies are not compared.
  struct Case {
    std::string peer;
    std::string secret;
    int status;
    std::string store_text;
    std::string page_text;
  };
  const std::vector<Case> cases = {
      {"10.0.0.5", "wrong", 401, "Unauthorized", "Unauthorized"},
      {"10.0.0.5", "the-key", 400, "MCP app guest storage is only available to loopback clients",
       "MCP app proxy is only available to loopback clients"},
      {"::ffff:127.0.0.1", "the-key", 400, "MCP app guest storage is only available to loopback clients",
       "MCP app proxy is only available to loopback clients"},
      {"127.10.20.30", "the-key", 200, "", ""},
      {"::1", "the-key", 200, "", ""},
  };
  for (const auto& c : cases) {
    const auto stored = store_guest_content(state, c.peer, "application/json", store_body(c.secret));
    EXPECT_EQ(stored.status, c.status) << c.peer << " " << c.secret;
    const auto page = serve_proxy_page(state, c.peer, "/mcp-app-proxy?secret=" + c.secret);
    EXPECT_EQ(page.status, c.status) << c.peer << " " << c.secret;
    if (c.status != 200) {
      EXPECT_EQ(stored.body, c.store_text);
      EXPECT_EQ(page.body, c.page_text);
    }
  }
  // One entry for each of the two accepted rows: refused requests stored nothing, and serving the
  // proxy page stores nothing either.
  EXPECT_EQ(state.guest_store->size(), 2U);
}

TEST(AppProxyHandlers, StoreBodyRefusals) {
  const auto state = state_with(std::make_shared<GuestContentStore>());
  struct Case {
    std::optional<std::string> type;
    std::string body;
    int status;
    // A prefix, since the parser's own detail may follow it. The empty one used with 200 matches
    // any body.
    std::string starts;
  };
  // Broken JSON gives 400 and well-formed JSON of the wrong shape 422, except that an array with a
  // fourth element counts as 400. An array of three stands for secret, html and csp in that order,
  // and unknown object fields are ignored.
  const std::vector<Case> cases = {
      {std::nullopt, store_body("the-key"), 415, "Expected request with `Content-Type: application/json`"},
      {"text/plain", store_body("the-key"), 415, "Expected request with `Content-Type: application/json`"},
      {"APPLICATION/JSON; charset=utf-8", store_body("the-key"), 200, ""},
      {"application/vnd.x+json", store_body("the-key"), 200, ""},
      {"application/json", "{}", 422, "Failed to deserialize the JSON body into the target type: missing field `secret`"},
      {"application/json", R"(["the-key","<p>x</p>",null])", 200, ""},
      {"application/json", R"(["the-key","<p>x</p>"])", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 2, expected struct StoreGuestBody with 3 elements"},
      {"application/json", R"(["the-key","x",null,1])", 400, "Failed to parse the request body as JSON: "},
      {"application/json", R"({"secret":"the-key","html":"x"} {})", 400, "Failed to parse the request body as JSON: "},
      {"application/json", R"({"secret":"the-key","html":"x","html":"y"})", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `html`"},
      {"application/json", R"({"extra":[1,2],"secret":"the-key","html":"x"})", 200, ""},
  };
  for (const auto& c : cases) {
    const auto got = store_guest_content(state, "127.0.0.1", c.type, c.body);
    EXPECT_EQ(got.status, c.status) << c.body;
    EXPECT_TRUE(got.body.starts_with(c.starts)) << c.body << " -> " << got.body;
  }
}

TEST(AppProxyHandlers, StoredPageAnswersWithItsPolicyUntilItExpires) {
  FakeClock clock;
  auto store = std::make_shared<GuestContentStore>(clock.clock());
  const auto state = state_with(store);
  const auto stored = store_guest_content(state, "127.0.0.1", "application/json",
                                          R"({"secret":"the-key","html":"<b>app</b>","csp":"default-src 'none'"})");
  ASSERT_EQ(stored.status, 200);
  const auto answer = Json::parse(stored.body);
  // Random for each store, so it is read from the answer and put into the expectations below.
  const std::string nonce = answer["nonce"];
  // Compares the text rather than the parsed value, which also fixes the field order and the
  // spacing.
  EXPECT_EQ(stored.body, R"({"nonce":")" + nonce + R"(","guestUrl":"http://127.0.0.1:4000/mcp-app-guest?nonce=)" + nonce + R"("})");
  EXPECT_EQ(nonce.size(), 36U);
  // Index 14 is the first digit of a UUID's third group, where version 4 puts its '4'.
  EXPECT_EQ(nonce[14], '4');

  // The extra parameter must not disturb the lookup.
  const std::string target = "/mcp-app-guest?nonce=" + nonce + "&other=1";
  *clock.now += 299s + 900ms;
  // The page is 299.9 s old here and still served.
  auto page = serve_guest_content(*store, target);
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<b>app</b>");
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"content-type", "text/html; charset=utf-8"},
      {"referrer-policy", "strict-origin"},
      {"content-security-policy", "default-src 'none'"}};
  // Comparing whole lists fixes the order as well, and rules out further headers.
  EXPECT_EQ(page.headers, headers);
  *clock.now += 100ms;  // exactly 300 s old
  // Adding 100 ms makes the age exactly 300 s, which already counts as expired.
  EXPECT_EQ(serve_guest_content(*store, target).status, 404);
  // The expired entry has left the store and is not merely hidden from the lookup.
  EXPECT_EQ(store->size(), 0U);
}

TEST(AppProxyHandlers, GuestQueryAndPolicyRefusals) {
  auto store = std::make_shared<GuestContentStore>();
  // The store takes a policy with a line break without complaint; it is refused only when the page
  // is served, since a header value cannot hold one.
  store->insert("n1", "x", "a\nb");
  store->insert("n2", "y", "");
  EXPECT_EQ(serve_guest_content(*store, "/mcp-app-guest").body, "Failed to deserialize query string: missing field `nonce`");
  EXPECT_EQ(serve_guest_content(*store, "/mcp-app-guest?nonce=n1&nonce=n2").body,
            "Failed to deserialize query string: duplicate field `nonce`");
  // An empty nonce counts as present, so it leads to a failed lookup and not to the missing-field
  // error.
  EXPECT_EQ(serve_guest_content(*store, "/mcp-app-guest?nonce=").status, 404);
  // Nonces are compared with case: "n1" is stored, "N1" is not found.
  EXPECT_EQ(serve_guest_content(*store, "/mcp-app-guest?nonce=N1").status, 404);
  const auto bad = serve_guest_content(*store, "/mcp-app-guest?nonce=n1");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Invalid CSP");
  const auto plain = serve_guest_content(*store, "/mcp-app-guest?nonce=n2");
  EXPECT_EQ(plain.status, 200);
  // One header fewer than the page with a policy in the test above: an empty policy sends no
  // policy header.
  EXPECT_EQ(plain.headers.size(), 2U);
}

TEST(GuestContentStore, EvictsTheOldestOfSixtyFour) {
  FakeClock clock;
  GuestContentStore store(clock.clock());
  // Inserts lie one second apart, so "n0" is clearly the oldest. All 64 s together stay below the
  // 300 s lifetime, so its loss can only come from the size limit.
  for (int i = 0; i < 64; ++i) {
    store.insert("n" + std::to_string(i), "x", "");
    *clock.now += 1s;
  }
  store.insert("new", "x", "");
  EXPECT_EQ(store.size(), 64U);
  EXPECT_FALSE(store.find("n0"));
  EXPECT_TRUE(store.find("n1"));
  EXPECT_TRUE(store.find("new"));
}

TEST(OuterPolicy, SourcesAreNormalisedOrDropped) {
  // Kept sources shrink to scheme, host and port, with letters in lower case. A wildcard is
  // allowed only as the whole first label before a real domain, and a single-label name is dropped
  // unless it is localhost. Port 65536 is out of range, while 0 and "+80" are kept as written.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"HTTPS://CDN.A.B/lib/x.js?v=1#top", "https://cdn.a.b"},
      {"https://a.b:8443", "https://a.b:8443"},
      {"*.a.b", "*.a.b"},
      {"wss://*.a.b", "wss://*.a.b"},
      {"*", std::nullopt},
      {"*.", std::nullopt},
      {"*:*", std::nullopt},
      {"*.*.a.b", std::nullopt},
      {"LocalHost:3000", "localhost:3000"},
      {"intranet", std::nullopt},
      {"ftp://a.b", std::nullopt},
      {"://a.b", std::nullopt},
      {"https:", std::nullopt},
      {"'self'", std::nullopt},
      {"user@a.b", std::nullopt},
      {"a.b:", std::nullopt},
      {"a.b:65536", std::nullopt},
      {"a.b:8o", std::nullopt},
      {"a.b:0", "a.b:0"},
      {"a.b:+80", "a.b:+80"},
      {"[::1]:8080", "[::1]:8080"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"::1", "::1"},
      {"[]", std::nullopt},
      {"[]:80", std::nullopt},
      {"a_b.c", std::nullopt},
      {"-a.b", std::nullopt},
      {"a.b.", std::nullopt},
      {"256.1.1.1", "256.1.1.1"},
      {"a.b c.d", std::nullopt},
  };
  for (const auto& [piece, expected] : cases) EXPECT_EQ(normalize_csp_source(piece), expected) << piece;
  // Pieces are split at commas and trimmed; order and duplicates are kept.
  EXPECT_EQ(parse_csp_sources(std::string(" a.b , c.d,a.b")), (std::vector<std::string>{"a.b", "c.d", "a.b"}));
  // With no extra sources the whole default policy is compared, and the guest server's origin
  // appears in frame-src alone.
  EXPECT_EQ(build_outer_csp(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "http://127.0.0.1:9"),
            "default-src 'none'; script-src 'self' 'unsafe-inline'; script-src-elem 'self' 'unsafe-inline'; style-src "
            "'self' 'unsafe-inline'; style-src-elem 'self' 'unsafe-inline'; connect-src 'self'; img-src 'self' data: "
            "blob:; font-src 'self'; media-src 'self' data: blob:; frame-src 'self' http://127.0.0.1:9; object-src "
            "'none'; form-action 'none'; base-uri 'self'");
  const auto policy = build_outer_csp(std::string("c.d"), std::string("r.s"), std::string("f.g"), std::string("b.u"),
                                      std::string("s.t"), "http://127.0.0.1:9");
  // Resource sources come before script sources, and the semicolon right after shows that nothing
  // else was added.
  EXPECT_NE(policy.find("script-src 'self' 'unsafe-inline' r.s s.t;"), std::string::npos);
  EXPECT_NE(policy.find("font-src 'self' r.s;"), std::string::npos);
  EXPECT_NE(policy.find("frame-src 'self' http://127.0.0.1:9 f.g;"), std::string::npos);
  EXPECT_NE(policy.find("connect-src 'self' c.d;"), std::string::npos);
  // base-uri closes the policy and has no semicolon after it.
  EXPECT_TRUE(policy.ends_with("base-uri 'self' b.u"));
}

TEST(ProxyPage, PolicyIsEscapedIntoTheTemplateOnly) {
  const auto state = state_with(std::make_shared<GuestContentStore>());
  const auto a = serve_proxy_page(state, "127.0.0.2", "/mcp-app-proxy?secret=the-key&color_scheme=dark");
  const auto b = serve_proxy_page(state, "127.0.0.2", "/mcp-app-proxy?secret=the-key&color_scheme=dark");
  ASSERT_EQ(a.status, 200);
  // Equal requests give equal bytes, so the page holds nothing that changes from one request to
  // the next.
  EXPECT_EQ(a.body, b.body);
  EXPECT_EQ(a.body.find("{{OUTER_CSP}}"), std::string::npos);
  EXPECT_NE(a.body.find("frame-src 'self' http://127.0.0.1:4000;"), std::string::npos);
  EXPECT_NE(a.body.find("<title>MCP App Sandbox</title>"), std::string::npos);
  EXPECT_EQ(serve_proxy_page(state, "127.0.0.1", "/mcp-app-proxy").body,
            "Failed to deserialize query string: missing field `secret`");
  // An empty secret is a wrong one (401), a missing one is a malformed query, and a repeated one
  // gives 400 even though both values are right.
  EXPECT_EQ(serve_proxy_page(state, "127.0.0.1", "/mcp-app-proxy?secret=").status, 401);
  EXPECT_EQ(serve_proxy_page(state, "127.0.0.1", "/mcp-app-proxy?secret=the-key&secret=the-key").status, 400);
}

}  // namespace
}  // namespace tovan::acp_http::mcp_app_proxy
