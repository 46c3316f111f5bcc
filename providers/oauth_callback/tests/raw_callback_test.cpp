// A flow with its own decoding and texts on the shared listener: the query reaches it as
// it came, its statuses and bodies are answered as given (the 404 and 405 bodies too),
// and a page's after-write step runs once the browser has the page, only for pages.
#include <atomic>

#include <gtest/gtest.h>

#include "tovan/async/runtime.hpp"
#include "tovan/async/timer.hpp"
#include "tovan/loopback/browse.hpp"
#include "tovan/oauth_callback/callback_listener.hpp"

namespace tovan::oauth_callback {
namespace {

using loopback::browse;

TEST(RawCallbackListener, OwnDecodingTextsAndAfterWriteStep) {
  async::Runtime runtime;
  auto seen = std::make_shared<std::vector<std::string>>();
  auto after = std::make_shared<std::atomic<int>>(0);
  ListenerOptions options;
  options.path = "/auth/callback";
  options.method_not_allowed = true;
  options.not_found_body.clear();
  options.method_not_allowed_body = "GET only";
  auto listener = runtime.block_on(CallbackListener::start_raw(options, [seen, after](std::string_view query) {
    seen->emplace_back(query);
    if (query.find("code=") == std::string_view::npos) return CallbackPage{400, "text/plain", "no code", {}};
    return CallbackPage{200, "text/html", "done", [after] { ++*after; }};
  }));
  ASSERT_TRUE(listener.has_value());
  const auto port = (*listener)->port();

  struct Case {
    std::string target;
    std::string_view method;
    int status;
    bool has_type;
    std::string body;
  };
  const Case cases[] = {
      // Repeated names and raw escapes are the flow's to judge: the listener passes them on.
      {"/auth/callback?code=a&code=b&x=%zz", "GET", 200, true, "done"},
      {"/auth/callback?state=s", "GET", 400, true, "no code"},
      {"/auth/callback", "GET", 400, true, "no code"},
      {"/elsewhere?code=a", "GET", 404, false, ""},
      {"/auth/callback?code=a", "POST", 405, false, "GET only"},
  };
  for (const auto& c : cases) {
    auto a = browse(port, c.target, c.method);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.content_type.has_value(), c.has_type) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
  }
  EXPECT_EQ(*seen, (std::vector<std::string>{"code=a&code=b&x=%zz", "state=s", ""}));
  // The step runs on the listener's task after the write: wait for it a moment.
  for (int i = 0; i < 200 && *after == 0; ++i) runtime.block_on(async::sleep_for(std::chrono::milliseconds(5)));
  EXPECT_EQ(*after, 1) << "only the one page with a step ran it";
  runtime.block_on((*listener)->stop());
}

// The forgiving decoder of the flows that take what a browser sends: broken escapes stay,
// bytes that are no UTF-8 become U+FFFD, and only a flow's own fields may not repeat.
TEST(CallbackQueryFields, ForgivingDecodingRefusesOnlyRepeatedFields) {
  struct Case {
    std::string query;
    std::expected<Query, std::string> decoded;
  };
  const Case cases[] = {
      {"code=a+b%2F&state=s&x", Query{{"code", "a b/"}, {"state", "s"}, {"x", ""}}},
      {"code=%zz&state=%2", Query{{"code", "%zz"}, {"state", "%2"}}},
      {"code=%FF", Query{{"code", "\xEF\xBF\xBD"}}},
      {"scope=a&scope=b&code=c", Query{{"scope", "a"}, {"code", "c"}}},
      {"code=a&state=s&code=b&state=t", std::unexpected(std::string("duplicate field `code`"))},
      {"state=&&state=x", std::unexpected(std::string("duplicate field `state`"))},
      {"", Query{}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_query_fields(c.query, {"code", "state"}), c.decoded) << c.query;
  const auto refused = refused_query_page("missing field `code`");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(refused.body, "Failed to deserialize query string: missing field `code`");
}

// The provider's error (its description first), then a missing code, then the state.
TEST(CallbackQueryFields, AuthorizationCodeOrWhyNot) {
  struct Case {
    Query query;
    std::expected<std::string, std::string> outcome;
  };
  const Case cases[] = {
      {{{"code", "c"}, {"state", "s"}}, "c"},
      {{{"code", ""}, {"state", "s"}}, ""},
      {{{"code", "c"}, {"state", "S"}}, std::unexpected(std::string("Invalid state - potential CSRF attack"))},
      {{{"code", "c"}}, std::unexpected(std::string("Invalid state - potential CSRF attack"))},
      {{{"state", "s"}}, std::unexpected(std::string("Missing authorization code"))},
      {{}, std::unexpected(std::string("Missing authorization code"))},
      {{{"code", "c"}, {"state", "s"}, {"error", "access_denied"}}, std::unexpected(std::string("access_denied"))},
      {{{"error", "e"}, {"error_description", "why"}}, std::unexpected(std::string("why"))},
  };
  for (const auto& c : cases) EXPECT_EQ(authorization_code(c.query, "s"), c.outcome);
}

TEST(CallbackQueryFields, HtmlEscapeWithAndWithoutTheSlash) {
  EXPECT_EQ(html_escape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#x27;&amp;&#x27;&lt;&#x2f;a&gt;");
  EXPECT_EQ(html_escape("</b>", Slash::Kept), "&lt;/b&gt;");
}

}  // namespace
}  // namespace tovan::oauth_callback
