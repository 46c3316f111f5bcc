#include <filesystem>
#include <fstream>

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tovan/async/join_handle.hpp"
#include "tovan/async/runtime.hpp"
#include "tovan/loopback/fetching_browser.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/oauth/pkce.hpp"
#include "tovan/oauth/pkce_flow.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::oauth {
namespace {

namespace fs = std::filesystem;
using scoped_env::ScopedEnv;
using namespace std::chrono_literals;

std::string param(std::string_view url, std::string_view name) {
  auto u = boost::urls::parse_uri_reference(url);
  for (auto p : u->params()) {
    if (p.key == name) return p.value;
  }
  return {};
}

TEST(PkceAttemptTest, AuthorizationUrlKeepsTheEndpointAndOrdersThePairs) {
  auto a = PkceAttempt::create({"https://w.example/authorize?tenant=1", "https://w.example/token"}, "cli",
                               "http://localhost", {"a", "b"});
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->state.size(), 16u);
  EXPECT_EQ(a->code_verifier.size(), 64u);
  EXPECT_EQ(a->authorization_url("http://localhost:8020"),
            "https://w.example/authorize?tenant=1?response_type=code&client_id=cli"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A8020&scope=a+b&state=" +
                a->state + "&code_challenge=" + s256_challenge(a->code_verifier) + "&code_challenge_method=S256");
}

TEST(TokenResponse, OnlyANonNegativeIntegerLifetimeCounts) {
  struct Case {
    std::string body;
    bool expires;
  };
  for (const auto& c : std::vector<Case>{{R"({"access_token":"a","expires_in":3600})", true},
                                         {R"({"access_token":"a","expires_in":3600.0})", false},
                                         {R"({"access_token":"a","expires_in":"3600"})", false},
                                         {R"({"access_token":"a","expires_in":-5})", false},
                                         {R"({"access_token":"a"})", false}}) {
    auto t = parse_token_response(nlohmann::json::parse(c.body), "old");
    ASSERT_TRUE(t.has_value()) << c.body;
    EXPECT_EQ(t->expires_at.has_value(), c.expires) << c.body;
    EXPECT_EQ(t->refresh_token, "old") << "a refresh answer without a new refresh token keeps the old one";
  }
  auto soon = parse_token_response(nlohmann::json::parse(R"({"access_token":"a","expires_in":3600,"refresh_token":"n"})"),
                                   std::nullopt);
  ASSERT_TRUE(soon.has_value());
  EXPECT_EQ(soon->refresh_token, "n");
  EXPECT_NEAR(std::chrono::duration<double>(*soon->expires_at - std::chrono::system_clock::now()).count(), 3600, 60);
  for (const char* bad : {R"({"token":"a"})", R"({"access_token":1})", "[]"}) {
    auto r = parse_token_response(nlohmann::json::parse(bad), std::nullopt);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message(), "access_token not found in token response");
  }
}

// A workspace: its metadata, an authorization page that approves at once, a token endpoint.
struct FlowTest : ::testing::Test {
  FlowTest() : root(*os::TempFolder::create()), path_root("TOVAN_PATH_ROOT", root.path().string()) {
    fs::create_directories(root.path() / "bin");
    server.handle([this](const loopback::RecordedRequest& r) {
      if (r.target == "/oidc/.well-known/oauth-authorization-server") {
        return loopback::Reply::json(200, nlohmann::json{{"authorization_endpoint", server.url("/authorize")},
                                                         {"token_endpoint", server.url("/token")}}
                                              .dump());
      }
      if (r.target.starts_with("/authorize?")) {
        return loopback::Reply(302).header(
            "Location", param(r.target, "redirect_uri") + "/?code=C1&state=" + param(r.target, "state"));
      }
      std::lock_guard lock(mutex);
      if (token_replies.empty()) return loopback::Reply::text(500, "unexpected");
      auto reply = token_replies.front();
      token_replies.erase(token_replies.begin());
      return reply;
    });
  }
  // xdg-open plays a user who approves: it fetches the address in the background.
  void with_browser() { loopback::install_fetching_browser(root.path() / "bin", root.path() / "pages"); }
  void token_reply(loopback::Reply r) {
    std::lock_guard lock(mutex);
    token_replies.push_back(std::move(r));
  }
  Result<std::string> acquire(std::chrono::milliseconds wait = 20s) {
    return runtime.block_on(acquire_access_token(server.url(), "cli", "http://localhost", {"all-apis", "offline_access"}, wait));
  }
  fs::path cache_file() {
    return root.path() / "config" / "databricks" / "oauth" /
           TokenStore::file_name(server.url(), "cli", {"all-apis", "offline_access"});
  }
  std::vector<loopback::RecordedRequest> requests_to(std::string_view prefix) {
    std::vector<loopback::RecordedRequest> out;
    for (auto& r : server.requests()) {
      if (r.target.starts_with(prefix)) out.push_back(r);
    }
    return out;
  }

  os::TempFolder root;
  ScopedEnv path_root;
  ScopedEnv path{"PATH", (root.path() / "bin").string() + ":/usr/bin:/bin"};
  ScopedEnv port{"TOVAN_OAUTH_CALLBACK_PORT", nullptr};
  async::Runtime runtime;
  std::mutex mutex;
  std::vector<loopback::Reply> token_replies;
  loopback::Server server;
};

TEST_F(FlowTest, SignsInOnceThenServesTheCache) {
  with_browser();
  token_reply(loopback::Reply::json(200, R"({"access_token":"at1","refresh_token":"rt1","expires_in":3600})"));
  auto token = acquire();
  ASSERT_TRUE(token.has_value()) << token.error().message();
  EXPECT_EQ(*token, "at1");

  auto authorize = requests_to("/authorize?");
  ASSERT_EQ(authorize.size(), 1u);
  const std::string redirect = param(authorize[0].target, "redirect_uri");
  EXPECT_TRUE(redirect.starts_with("http://localhost:")) << redirect;
  EXPECT_EQ(param(authorize[0].target, "scope"), "all-apis offline_access");
  auto exchange = requests_to("/token");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].header("content-type"), "application/x-www-form-urlencoded");
  const std::string verifier = param("/?" + exchange[0].body, "code_verifier");
  EXPECT_EQ(exchange[0].body, "grant_type=authorization_code&code=C1&redirect_uri=http%3A%2F%2Flocalhost%3A" +
                                  redirect.substr(redirect.rfind(':') + 1) + "&code_verifier=" + verifier +
                                  "&client_id=cli");
  EXPECT_EQ(param(authorize[0].target, "code_challenge"), s256_challenge(verifier));
  auto cached = TokenStore::for_client(server.url(), "cli", {"all-apis", "offline_access"})->load();
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->refresh_token, "rt1");
  EXPECT_EQ(fs::status(cache_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A valid cached token costs no request.
  const auto before = server.request_count();
  EXPECT_EQ(acquire().value(), "at1");
  EXPECT_EQ(server.request_count(), before);
}

TEST_F(FlowTest, AnExpiredTokenIsRefreshedAndKeepsItsRefreshToken) {
  auto store = TokenStore::for_client(server.url(), "cli", {"all-apis", "offline_access"});
  // Expiring now counts as expired.
  ASSERT_TRUE(store->save({"old", "rt0", std::chrono::time_point_cast<SystemTime::duration>(std::chrono::system_clock::now())}));
  token_reply(loopback::Reply::json(200, R"({"access_token":"at2"})"));
  EXPECT_EQ(acquire().value(), "at2");
  auto refresh = requests_to("/token");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].body, "grant_type=refresh_token&refresh_token=rt0&client_id=cli");
  EXPECT_TRUE(requests_to("/authorize").empty());
  EXPECT_EQ(store->load(), (TokenData{"at2", "rt0", std::nullopt}));
  // Without a lifetime the token is used as it is from now on.
  EXPECT_EQ(acquire().value(), "at2");
  EXPECT_EQ(requests_to("/token").size(), 1u);
}

TEST_F(FlowTest, AFailedRefreshLeadsToOneNewSignIn) {
  with_browser();
  auto store = TokenStore::for_client(server.url(), "cli", {"all-apis", "offline_access"});
  ASSERT_TRUE(store->save({"old", "rt0", *parse_rfc3339("2001-01-01T00:00:00Z")}));
  token_reply(loopback::Reply::text(400, "invalid_grant"));
  token_reply(loopback::Reply::json(200, R"({"access_token":"at3","expires_in":60})"));
  EXPECT_EQ(acquire().value(), "at3");
  EXPECT_EQ(requests_to("/oidc/").size(), 2u);
  EXPECT_EQ(requests_to("/authorize").size(), 1u);
  EXPECT_EQ(store->load()->access_token, "at3");
}

TEST_F(FlowTest, FailuresLeaveNoTokenBehind) {
  // No opener on PATH: the address is shown and nobody comes back.
  auto late = acquire(300ms);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), "Authentication timed out");
  EXPECT_FALSE(fs::exists(cache_file()));

  with_browser();
  token_reply(loopback::Reply::text(400, "bad"));
  auto refused = acquire();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Failed to exchange code for token: bad");
  EXPECT_FALSE(fs::exists(cache_file()));

  // A cache file that cannot be written (a folder stands in its place): the token just
  // obtained is not returned.
  token_reply(loopback::Reply::json(200, R"({"access_token":"at4"})"));
  fs::create_directories(cache_file() / "blocker");
  auto unsaved = acquire();
  EXPECT_FALSE(unsaved.has_value());
  EXPECT_TRUE(fs::is_directory(cache_file()));
}

TEST_F(FlowTest, ConcurrentCallersWaitForTheSignInAndShareItsToken) {
  with_browser();
  token_reply(loopback::Reply::json(200, R"({"access_token":"shared","expires_in":3600})"));
  auto both = runtime.block_on([&]() -> Task<std::pair<Result<std::string>, Result<std::string>>> {
    auto ex = co_await boost::asio::this_coro::executor;
    Task<Result<std::string>> task =
        acquire_access_token(server.url(), "cli", "http://localhost", {"all-apis", "offline_access"}, 20s);
    auto first = async::spawn_joinable(ex, std::move(task));
    Task<Result<std::string>> task2 =
        acquire_access_token(server.url(), "cli", "http://localhost", {"all-apis", "offline_access"}, 20s);
    auto second = co_await std::move(task2);
    auto one = co_await first.join();
    if (!one) co_return std::pair{Result<std::string>(fail(one.error().message)), std::move(second)};
    co_return std::pair{std::move(*one), std::move(second)};
  }());
  EXPECT_EQ(both.first.value(), "shared");
  EXPECT_EQ(both.second.value(), "shared");
  EXPECT_EQ(requests_to("/authorize").size(), 1u);
}

}  // namespace
}  // namespace tovan::oauth
