/*
 * Tests the Hugging Face sign-in from the PKCE values to the exchanged token, with a thread in
 * place of the browser and a loopback server in place of the token endpoint. The flow passes its
 * authorization URL to the installed opener; the opener takes the state from it and starts a
 * thread that calls the fixed callback port. The callback delivers a code or a failure through a
 * one-shot slot, and a code is then posted to the token endpoint. Since the port is fixed, two
 * flows cannot listen at the same time.
 */
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "tovan/async/runtime.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/provider_registry/huggingface_sign_in.hpp"

namespace tovan::provider_registry::huggingface_auth {
namespace {

using scoped_env::ScopedEnv;
namespace bhttp = boost::beast::http;

struct Page {
  int status = 0;
  std::string content_type;
  std::string body;
};

// A browser: one request (GET unless told) to the loopback callback.
Page browse(const std::string& target, bhttp::verb verb = bhttp::verb::get) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  // connect throws when nobody listens on the port, so the tests rely on the flow listening before
  // it calls the opener.
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), kCallbackPort});
  bhttp::request<bhttp::empty_body> req(verb, target, 11);
  req.set(bhttp::field::host, "127.0.0.1");
  bhttp::write(socket, req);
  boost::beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  // An answer to HEAD may announce a length but carries no body; without the skip the parser would
  // wait for bytes that never come.
  parser.skip(verb == bhttp::verb::head);
  bhttp::read(socket, buffer, parser);
  auto res = parser.release();
  return {static_cast<int>(res.result_int()), std::string(res[bhttp::field::content_type]), res.body()};
}

std::string param(const std::string& url, const std::string& name) {
  auto u = boost::urls::parse_uri(url);
  for (auto p : u->params()) {
    // params() yields decoded pairs, so the value comes back as plain text. The first match wins,
    // and a missing name gives an empty string.
    if (p.key == name) return p.value;
  }
  return {};
}

struct SignInTest : ::testing::Test {
  void TearDown() override {
    set_browser_opener(nullptr);
    // Destroying a joinable std::thread ends the process, and a test that stops at a failed ASSERT
    // has not joined it yet.
    if (browser.joinable()) browser.join();
  }
  // The opener answers like a browser whose user approved, with `query` after the path.
  void open_with(std::function<std::string(const std::string& url)> query) {
    set_browser_opener([this, query](const std::string& url) {
      opened = url;
      // browse blocks until the callback answers, so it runs on its own thread and the opener can
      // return at once. `q` is computed before the thread starts, which means `url` is not touched
      // after the opener returns.
      browser = std::thread([this, q = query(url)] { page = browse(std::string(kCallbackPath) + q); });
      return true;
    });
  }
  async::Runtime runtime;
  std::thread browser;
  std::string opened;
  // Written by the browser thread, so it may be read only after the join.
  Page page;
};

TEST(Pkce, LengthsAndAlphabet) {
  auto p = generate_pkce();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->verifier.size(), 64u);
  EXPECT_EQ(p->state.size(), 32u);
  // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character, base64url without padding
  // needs 43 characters.
  EXPECT_EQ(p->challenge.size(), 43u);
  for (const auto& s : {p->verifier, p->state, p->challenge}) {
    EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  }
  // RFC 7636, appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(AuthorizationUrl, PairsInOrder) {
  ScopedEnv base("HUGGINGFACE_OAUTH_BASE_URL", "https://hf.example");
  auto url = build_authorization_url("https://c.example/m.json", "CH", "ST");
  ASSERT_TRUE(url.has_value());
  // The client id and the redirect address are percent-encoded as parameter values, while the
  // spaces between the scopes become plus signs.
  EXPECT_EQ(*url,
            "https://hf.example/oauth/authorize?response_type=code&client_id=https%3A%2F%2Fc.example%2Fm.json"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A17863%2Foauth%2Fhuggingface%2Fcallback"
            "&scope=read-repos+gated-repos+inference-api&code_challenge=CH&code_challenge_method=S256&state=ST");
}

TEST(Callback, OutcomesAndPages) {
  auto [slot, rx] = oauth_callback::make_code_slot<CallbackOutcome>();
  // The description takes precedence over the bare error code. It is escaped for the page, but the
  // outcome checked further down keeps the raw text.
  auto first = handle_callback({{"error", "denied"}, {"error_description", "<no & way>"}}, "s", slot);
  EXPECT_EQ(first.content_type, "text/html; charset=utf-8");
  EXPECT_NE(first.body.find("<div class=\"error\">&lt;no &amp; way&gt;</div>"), std::string::npos) << first.body;
  EXPECT_NE(first.body.find("<title>tovan - Hugging Face Authorization Failed</title>"), std::string::npos);
  EXPECT_EQ(first.body.find("<script>"), std::string::npos);
  // The flow hears only once the page is written: it stops the listener at once.
  EXPECT_FALSE(rx.try_receive().has_value());
  ASSERT_TRUE(first.after);
  first.after();
  EXPECT_EQ(rx.try_receive().value(), CallbackOutcome(std::unexpected(std::string("<no & way>"))));
  // The slot is spent: a later callback only gets its page.
  auto later = handle_callback({{"code", "c"}, {"state", "s"}}, "s", slot);
  // Running the step on a spent slot must do no harm, since a browser may call back more than
  // once.
  later.after();
  EXPECT_TRUE(slot->taken());
  // The window closes itself after two seconds, from a script in the head.
  EXPECT_NE(later.body.find("<title>tovan - Hugging Face Authorization Successful</title>"
                            "<script>setTimeout(() => window.close(), 2000);</script>"),
            std::string::npos)
      << later.body;
  EXPECT_NE(later.body.find("<div class=\"container\"><h1>Authorization Successful</h1>"), std::string::npos);
  // The delay placeholder must be gone, replaced by the 2000 checked above.
  EXPECT_EQ(later.body.find("{timeout_ms}"), std::string::npos);

  struct Case {
    std::map<std::string, std::string> query;
    std::string failure;
  };
  // In order: a matching state without a code, a code with a wrong state, a code with no state at
  // all, which counts as a wrong one, and an error without a description, where the error code
  // itself becomes the failure.
  for (const auto& c : std::vector<Case>{{{{"state", "s"}}, "Missing authorization code"},
                                         {{{"code", "c"}, {"state", "x"}}, "Invalid state - potential CSRF attack"},
                                         {{{"code", "c"}}, "Invalid state - potential CSRF attack"},
                                         {{{"error", "e"}}, "e"}}) {
    auto [s, r] = oauth_callback::make_code_slot<CallbackOutcome>();
    handle_callback(c.query, "s", s).after();
    EXPECT_EQ(r.try_receive().value(), CallbackOutcome(std::unexpected(c.failure)));
  }
}

TEST_F(SignInTest, BrowserApprovesAndTheCodeIsExchanged) {
  loopback::Server token_server;
  token_server.reply(loopback::Reply::json(200, R"({"access_token":"hf_new","refresh_token":"r","expires_in":60})"));
  // The base address serves the authorization and the token endpoint alike. The authorization URL
  // is only parsed by the opener, so the loopback server sees just the token request.
  ScopedEnv base("HUGGINGFACE_OAUTH_BASE_URL", token_server.url());
  // The state can go back into the query unencoded because its alphabet is URL-safe, as the Pkce
  // test checks.
  open_with([](const std::string& url) { return "?code=abc&state=" + param(url, "state"); });
  auto tokens = runtime.block_on(run_oauth_flow("https://c.example/m.json"));
  ASSERT_TRUE(tokens.has_value()) << tokens.error().message();
  EXPECT_EQ(tokens->access_token, "hf_new");
  EXPECT_EQ(tokens->refresh_token, "r");
  EXPECT_TRUE(tokens->expires_at.has_value());
  browser.join();
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Authorization Successful"), std::string::npos);
  auto req = token_server.request(0);
  EXPECT_EQ(req.target, "/oauth/token");
  // The verifier is random, so the expected text borrows it from the end of the body. The two
  // checks after this one give it meaning: it has 64 characters, and its challenge is the one the
  // browser was sent.
  EXPECT_EQ(req.body, "grant_type=authorization_code&code=abc&redirect_uri=http%3A%2F%2F127.0.0.1%3A17863%2Foauth%2F"
                      "huggingface%2Fcallback&client_id=https%3A%2F%2Fc.example%2Fm.json&code_verifier=" +
                          std::string(req.body.substr(req.body.rfind('=') + 1)));
  EXPECT_EQ(req.body.substr(req.body.rfind('=') + 1).size(), 64u);
  EXPECT_EQ(param(opened, "code_challenge"), code_challenge(req.body.substr(req.body.rfind('=') + 1)));
}

TEST_F(SignInTest, WrongStateEndsTheFlowAndFailedExchangeIsReported) {
  open_with([](const std::string&) { return std::string("?code=abc&state=forged"); });
  // The forged state ends the flow at the callback, so this half needs no token server.
  auto r = runtime.block_on(run_oauth_flow("id"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Hugging Face OAuth callback error: Invalid state - potential CSRF attack");
  // The second flow assigns a new thread to `browser`, and assigning over a joinable thread would
  // end the process.
  browser.join();

  loopback::Server token_server;
  token_server.reply(loopback::Reply::text(400, "B"));
  ScopedEnv base("HUGGINGFACE_OAUTH_BASE_URL", token_server.url());
  open_with([](const std::string& url) { return "?code=abc&state=" + param(url, "state"); });
  auto exchanged = runtime.block_on(run_oauth_flow("id"));
  ASSERT_FALSE(exchanged.has_value());
  EXPECT_EQ(exchanged.error().message(), "Hugging Face token exchange failed (400 Bad Request): B");
}

TEST_F(SignInTest, PortInUse) {
  boost::asio::io_context io;
  // Holding a listening socket on the callback port makes the flow's own bind fail.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), kCallbackPort});
  // Starts no browser: the flow is expected to fail at the bind, before it has any callback to
  // wait for.
  set_browser_opener([](const std::string&) { return true; });
  auto r = runtime.block_on(run_oauth_flow("id"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "Hugging Face OAuth callback server failed to bind to 127.0.0.1:17863: port 17863 is already in use");
}

// A query that names a key twice is refused before the handler; the flow keeps waiting.
TEST_F(SignInTest, RepeatedQueryKeyIsRefusedAndTheFlowWaitsOn) {
  loopback::Server token_server;
  token_server.reply(loopback::Reply::json(200, R"({"access_token":"hf_later"})"));
  ScopedEnv base("HUGGINGFACE_OAUTH_BASE_URL", token_server.url());
  Page refused;
  set_browser_opener([this, &refused](const std::string& url) {
    // The state is copied into the thread's closure, while `refused` is written through a
    // reference and read after the join.
    browser = std::thread([this, &refused, state = param(url, "state")] {
      refused = browse(std::string(kCallbackPath) + "?code=a&code=b&state=" + state);
      page = browse(std::string(kCallbackPath) + "?code=good&state=" + state);
    });
    return true;
  });
  auto tokens = runtime.block_on(run_oauth_flow("id"));
  ASSERT_TRUE(tokens.has_value()) << tokens.error().message();
  EXPECT_EQ(tokens->access_token, "hf_later");
  browser.join();
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(page.status, 200);
  // The exchange used the code of the second request, so the refused one had not used up the slot.
  EXPECT_NE(token_server.request(0).body.find("code=good"), std::string::npos);
}

// The route answers HEAD as it answers GET; another method is not allowed and hands nothing over.
TEST_F(SignInTest, HeadIsAnsweredLikeGetAndOtherMethodsAreRefused) {
  loopback::Server token_server;
  token_server.reply(loopback::Reply::json(200, R"({"access_token":"hf_head"})"));
  ScopedEnv base("HUGGINGFACE_OAUTH_BASE_URL", token_server.url());
  Page posted;
  set_browser_opener([this, &posted](const std::string& url) {
    browser = std::thread([this, &posted, state = param(url, "state")] {
      posted = browse(std::string(kCallbackPath) + "?code=early&state=" + state, bhttp::verb::post);
      // This HEAD request is the one that hands over the code, although its answer has no body to
      // look at.
      page = browse(std::string(kCallbackPath) + "?code=late&state=" + state, bhttp::verb::head);
      // A HEAD that was not answered would leave the flow waiting: end it at once.
      if (page.status != 200) browse(std::string(kCallbackPath) + "?error=head_not_answered");
    });
    return true;
  });
  auto tokens = runtime.block_on(run_oauth_flow("id"));
  ASSERT_TRUE(tokens.has_value()) << tokens.error().message();
  browser.join();
  EXPECT_EQ(posted.status, 405);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  // The POST came first with "early"; finding "late" here shows that its code was not taken.
  EXPECT_NE(token_server.request(0).body.find("code=late"), std::string::npos);
}

}  // namespace
}  // namespace tovan::provider_registry::huggingface_auth
