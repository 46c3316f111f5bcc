// Databricks without a personal access token, through the built program: the workspace's
// metadata is discovered under DATABRICKS_HOST, the browser sign-in with PKCE comes back
// to the loopback listener, the token lands in the cache file and serves the next turns,
// and an expired one is refreshed without a browser.
#include <nlohmann/json.hpp>

#include "signin_fixture.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

loopback::Reply chat_answer(std::string_view text) {
  return loopback::Reply::sse_data(
      {R"({"id":"c1","model":"m","choices":[{"index":0,"delta":{"role":"assistant","content":")" + std::string(text) +
           R"("}}]})",
       R"({"id":"c1","model":"m","choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":5,"completion_tokens":3,"total_tokens":8}})",
       "[DONE]"});
}

class DatabricksSignIn : public SignInProgramTest {
protected:
  DatabricksSignIn() {
    workspace.handle([this](const loopback::RecordedRequest& r) {
      if (r.target == "/oidc/.well-known/oauth-authorization-server") {
        return loopback::Reply::json(200, nlohmann::json{{"authorization_endpoint", workspace.url("/oidc/v1/authorize")},
                                                         {"token_endpoint", workspace.url("/oidc/v1/token")}}
                                              .dump());
      }
      if (r.target.starts_with("/oidc/v1/authorize?")) {
        return loopback::Reply(302).header("Location", query_param(r.target, "redirect_uri") +
                                                           "/?code=the-code&state=" + query_param(r.target, "state"));
      }
      if (r.target == "/oidc/v1/token") {
        std::lock_guard lock(mutex);
        ++tokens_issued;
        return loopback::Reply::json(200, R"({"access_token":"dbx-)" + std::to_string(tokens_issued) +
                                              R"(","refresh_token":"refresh-)" + std::to_string(tokens_issued) +
                                              R"(","expires_in":3600})");
      }
      return chat_answer("Hello from the workspace.");
    });
  }
  std::map<std::string, std::string> env() {
    auto e = base_env();
    e["TOVAN_PROVIDER"] = "databricks_v2";
    e["TOVAN_MODEL"] = "databricks-meta-llama-3-3-70b-instruct";
    e["DATABRICKS_HOST"] = workspace.url();
    return e;
  }
  std::vector<loopback::RecordedRequest> requests_to(std::string_view prefix) {
    std::vector<loopback::RecordedRequest> out;
    for (auto& r : workspace.requests()) {
      if (r.target.starts_with(prefix)) out.push_back(r);
    }
    return out;
  }
  std::vector<fs::path> cache_files() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(root() / "config" / "databricks" / "oauth", ec)) out.push_back(e.path());
    return out;
  }

  std::mutex mutex;
  int tokens_issued = 0;
  loopback::Server workspace;
};

TEST_F(DatabricksSignIn, SignsInOnceThenReusesAndRefreshesTheCachedToken) {
  install_browser();
  auto check = tovan({"info", "--check"}, env());
  ASSERT_EQ(check.status.code, 0) << check.stdout_text << check.stderr_text;
  EXPECT_NE(check.stdout_text.find("Connection:"), std::string::npos) << check.stdout_text;
  ASSERT_EQ(requests_to("/oidc/v1/authorize?").size(), 1u);
  const auto authorize = requests_to("/oidc/v1/authorize?")[0].target;
  EXPECT_EQ(query_param(authorize, "client_id"), "databricks-cli");
  EXPECT_EQ(query_param(authorize, "scope"), "all-apis offline_access");
  EXPECT_EQ(query_param(authorize, "code_challenge_method"), "S256");
  EXPECT_NE(read(root() / "pages").find("<h2>Login Success</h2>"), std::string::npos) << read(root() / "pages");
  auto chat = requests_to("/ai-gateway/");
  ASSERT_EQ(chat.size(), 1u);
  EXPECT_EQ(chat[0].header("authorization"), "Bearer dbx-1");

  auto files = cache_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto cached = nlohmann::json::parse(read(files[0]));
  EXPECT_EQ(cached["access_token"], "dbx-1");
  EXPECT_EQ(cached["refresh_token"], "refresh-1");

  // The next turn takes the cached token: no discovery, no browser.
  auto e = env();
  const std::string id = term_session();
  ASSERT_FALSE(id.empty());
  e["AGENT_SESSION_ID"] = id;
  fs::remove(root() / "bin" / "xdg-open");
  auto reused = tovan({"term", "run", "hello"}, e);
  ASSERT_EQ(reused.status.code, 0) << reused.stdout_text << reused.stderr_text;
  EXPECT_NE(reused.stdout_text.find("Hello from the workspace."), std::string::npos) << reused.stdout_text;
  EXPECT_EQ(requests_to("/oidc/").size(), 3u) << "metadata, authorize, token of the first sign-in only";
  EXPECT_EQ(requests_to("/ai-gateway/").back().header("authorization"), "Bearer dbx-1");

  // Expired: refreshed with the refresh token, still without a browser.
  cached["expires_at"] = "2001-01-01T00:00:00Z";
  std::ofstream(files[0], std::ios::trunc) << cached.dump();
  auto refreshed = tovan({"term", "run", "again"}, e);
  ASSERT_EQ(refreshed.status.code, 0) << refreshed.stdout_text << refreshed.stderr_text;
  auto token_posts = requests_to("/oidc/v1/token");
  ASSERT_EQ(token_posts.size(), 2u);
  EXPECT_EQ(token_posts[1].body, "grant_type=refresh_token&refresh_token=refresh-1&client_id=databricks-cli");
  EXPECT_EQ(requests_to("/oidc/v1/authorize").size(), 1u);
  EXPECT_EQ(requests_to("/ai-gateway/").back().header("authorization"), "Bearer dbx-2");
  EXPECT_EQ(nlohmann::json::parse(read(files[0]))["access_token"], "dbx-2");
}

// A token endpoint that is no absolute URL stops the sign-in before the browser opens,
// with the URL parser's reason alone.
TEST_F(DatabricksSignIn, ATokenEndpointThatIsNoUrlIsRefusedWithTheParsersReason) {
  install_browser();
  workspace.handle([this](const loopback::RecordedRequest& r) {
    if (r.target == "/oidc/.well-known/oauth-authorization-server") {
      return loopback::Reply::json(200, nlohmann::json{{"authorization_endpoint", workspace.url("/oidc/v1/authorize")},
                                                       {"token_endpoint", "oidc/v1/token"}}
                                            .dump());
    }
    return chat_answer("unexpected");
  });
  auto check = tovan({"info", "--check"}, env());
  EXPECT_NE(check.stdout_text.find("relative URL without a base"), std::string::npos) << check.stdout_text;
  EXPECT_EQ(check.stdout_text.find("Failed to parse URL"), std::string::npos) << check.stdout_text;
  EXPECT_TRUE(requests_to("/oidc/v1/authorize").empty());
  EXPECT_TRUE(requests_to("/ai-gateway/").empty());
}

// An opener that fails: the address goes to standard error, never to standard output
// (which is the protocol stream under `tovan acp`); the user who opens it by hand signs in
// on the port TOVAN_OAUTH_CALLBACK_PORT names.
TEST_F(DatabricksSignIn, WhenTheOpenerFailsTheAddressGoesToStandardError) {
  install_browser();
  std::string script = read(root() / "bin" / "xdg-open");
  script.replace(script.find("exit 0"), 6, "exit 3");
  std::ofstream(root() / "bin" / "xdg-open", std::ios::trunc) << script;
  // A free port for the listener to take.
  std::uint16_t port = 0;
  {
    loopback::Server probe;
    port = probe.port();
  }
  auto e = env();
  e["TOVAN_OAUTH_CALLBACK_PORT"] = std::to_string(port);
  auto check = tovan({"info", "--check"}, e);
  ASSERT_EQ(check.status.code, 0) << check.stdout_text << check.stderr_text;
  const auto at = check.stderr_text.find("Please open this URL in your browser:\n" + workspace.url("/oidc/v1/authorize?"));
  ASSERT_NE(at, std::string::npos) << check.stderr_text;
  EXPECT_EQ(check.stdout_text.find("Please open this URL"), std::string::npos) << check.stdout_text;
  EXPECT_EQ(query_param(requests_to("/oidc/v1/authorize?")[0].target, "redirect_uri"),
            "http://localhost:" + std::to_string(port));
  EXPECT_EQ(cache_files().size(), 1u);
}

// A personal access token rotated in secrets.yaml while the program runs takes effect at
// the next authentication failure: the refused request is sent again with the new token,
// read from the store anew, for both Databricks kinds.
TEST_F(DatabricksSignIn, ARotatedStoredTokenServesTheRetryAfterARefusal) {
  const fs::path secrets = root() / "config" / "secrets.yaml";
  workspace.handle([secrets](const loopback::RecordedRequest& r) {
    if (r.header("authorization") == "Bearer old-pat") {
      // Rotated by the user between the program's start and this answer.
      std::ofstream(secrets, std::ios::trunc) << "DATABRICKS_TOKEN: new-pat\n";
      return loopback::Reply::json(401, R"({"error_code":"UNAUTHENTICATED","message":"token expired"})");
    }
    return chat_answer("Hello from the workspace.");
  });
  for (const std::string kind : {"databricks", "databricks_v2"}) {
    SCOPED_TRACE(kind);
    fs::create_directories(secrets.parent_path());
    std::ofstream(secrets, std::ios::trunc) << "DATABRICKS_TOKEN: old-pat\n";
    fs::permissions(secrets, fs::perms::owner_read | fs::perms::owner_write);
    const std::size_t before = workspace.requests().size();
    auto e = env();
    e["TOVAN_PROVIDER"] = kind;
    auto r = tovan({"run", "-t", "hello"}, e);
    ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("Hello from the workspace."), std::string::npos) << r.stdout_text;
    std::vector<std::string> sent;
    const auto all = workspace.requests();
    for (std::size_t i = before; i < all.size(); ++i) {
      if (all[i].method == "POST") sent.push_back(all[i].header("authorization").value_or("(none)"));
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"Bearer old-pat", "Bearer new-pat"}));
    EXPECT_TRUE(cache_files().empty()) << "no OAuth sign-in with a stored token";
  }
}

}  // namespace
}  // namespace tovan::cli::testing
