// The authorization machinery against a loopback authorization server: the refusals of
// discovery and start, the checks on the redirect, and the automatic mode's redirect check.
#include <gtest/gtest.h>

#include <mutex>

#include "tovan/async/runtime.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/mcp_oauth/authorization.hpp"
#include "tovan/mcp_oauth/mcp_oauth_flow.hpp"

namespace tovan::mcp_oauth {
namespace {

TEST(ProtectedResource, CoversTheServerUrlOnlyAtOrAboveItsPath) {
  struct Case {
    std::string resource;
    std::string server;
    bool covered;
  };
  const std::vector<Case> cases{
      {"http://h/mcp", "http://h/mcp", true},       {"http://h", "http://h/mcp", true},
      {"http://h:80/", "http://h/mcp", true},       {"http://h/api", "http://h/api/mcp", true},
      {"http://h/api/", "http://h/api/mcp", true},  {"http://h/ap", "http://h/api/mcp", false},
      {"https://h/mcp", "http://h/mcp", false},     {"http://h:81/mcp", "http://h/mcp", false},
      {"http://g/mcp", "http://h/mcp", false},      {"http://h/mcp/x", "http://h/mcp", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_resource(c.resource, c.server).has_value(), c.covered) << c.resource << " for " << c.server;
  }
  EXPECT_EQ(check_resource("http://h/mcp#x", "http://h/mcp").error(),
            "Protected resource metadata resource does not permit fragment in URL as specified by RFC 8707");
  EXPECT_EQ(check_resource("http://h/a", "http://h/mcp").error(),
            "Protected resource metadata resource mismatch: reference 'http://h/mcp', permitted 'http://h/a'");
}

TEST(WwwAuthenticate, ReadsQuotedAndBareParametersWithoutRegardToCase) {
  auto c = parse_www_authenticate(R"(Bearer Error="insufficient_scope", SCOPE="a b", resource_metadata=http://x/m)");
  EXPECT_EQ(c.error, "insufficient_scope");
  EXPECT_EQ(c.scope, "a b");
  EXPECT_EQ(c.resource_metadata, "http://x/m");
}

TEST(AuthorizationOptions, ChallengeMergesStoredClientAndChallengeScopes) {
  const McpOAuthClientConfig client{"id", {"c"}, std::string("s")};
  auto merged = authorization_options("r", client, R"(Bearer scope="a b a")", "http://h/mcp", {"b", "x"});
  EXPECT_EQ(merged.scopes, (std::vector<std::string>{"b", "x", "c", "a"}));
  EXPECT_EQ(merged.client_id, "id");
  EXPECT_EQ(merged.client_secret, "s");
  EXPECT_FALSE(merged.client_metadata_url);
  auto plain = authorization_options("r", std::nullopt, std::nullopt, "http://h/mcp", {"b"});
  EXPECT_TRUE(plain.scopes.empty()) << "without a challenge the stored scopes are not asked for";
  EXPECT_EQ(plain.client_metadata_url, default_client_metadata_url());
  auto given = authorization_options("r", std::nullopt, std::nullopt, "http://h/mcp", {}, ClientSettings{{}, {}, "u"});
  EXPECT_EQ(given.client_metadata_url, "u");
  EXPECT_EQ(client_config_from_env(ClientSettings{"cid", "sec", std::nullopt})->client_secret, "sec");
}

// A loopback authorization server whose metadata each case sets.
class AuthorizationServer : public ::testing::Test {
protected:
  void serve(Json metadata, Json resource = Json()) {
    server_.handle([this, metadata, resource](const loopback::RecordedRequest& r) {
      std::lock_guard lock(mutex_);
      if (r.target.starts_with("/.well-known/oauth-protected-resource")) {
        if (resource.is_null()) return loopback::Reply::text(404, "none");
        return loopback::Reply::json(200, resource.dump());
      }
      if (r.target == "/.well-known/oauth-authorization-server") return loopback::Reply::json(200, metadata.dump());
      if (r.target == "/register") return loopback::Reply::json(201, R"({"client_id":"registered"})");
      if (r.target == "/token") {
        return loopback::Reply::json(200, R"({"access_token":"t","token_type":"Bearer","scope":"s"})");
      }
      return loopback::Reply::text(404, "none");
    });
  }
  Json metadata(Json extra = Json::object()) {
    Json m{{"issuer", server_.url()},
           {"authorization_endpoint", server_.url("/authorize")},
           {"token_endpoint", server_.url("/token")},
           {"registration_endpoint", server_.url("/register")},
           {"code_challenge_methods_supported", {"S256"}},
           {"authorization_response_iss_parameter_supported", true}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
      if (it.value().is_null()) {
        m.erase(it.key());
      } else {
        m[it.key()] = it.value();
      }
    }
    return m;
  }
  // The start's error, or "started" and the authorization URL's state.
  std::pair<std::string, std::string> start(AuthorizationState& state, AuthorizationOptions options) {
    return runtime_.block_on([&]() -> async::Task<std::pair<std::string, std::string>> {
      auto started = co_await state.start_authorization(options);
      if (!started) co_return std::pair<std::string, std::string>{started.error(), ""};
      auto url = state.authorization_url();
      const auto at = url->find("&state=");
      co_return std::pair<std::string, std::string>{"started", url->substr(at + 7, url->find('&', at + 1) - at - 7)};
    }());
  }
  std::string callback(AuthorizationState& state, std::string url) {
    return runtime_.block_on([&]() -> async::Task<std::string> {
      auto handled = co_await state.handle_callback(url);
      co_return handled ? "ok" : handled.error();
    }());
  }
  AuthorizationOptions options() {
    AuthorizationOptions o;
    o.redirect_uri = "http://127.0.0.1:1/oauth_callback";
    o.client_metadata_url = "https://example.com/client.json";
    return o;
  }

  async::Runtime runtime_;
  loopback::Server server_;
  std::mutex mutex_;
};

TEST_F(AuthorizationServer, StartRefusesWhatItCannotSignInWith) {
  struct Case {
    Json extra;
    std::optional<std::string> metadata_url;
    std::string outcome;
  };
  const std::vector<Case> cases{
      {Json{{"code_challenge_methods_supported", {"plain"}}}, std::nullopt,
       "Authorization server does not support the required PKCE code challenge method (S256)"},
      {Json{{"code_challenge_methods_supported", nullptr}}, std::nullopt, "started"},
      {Json{{"registration_endpoint", nullptr}}, std::nullopt,
       "Registration failed: Dynamic client registration not supported"},
      {Json{{"client_id_metadata_document_supported", true}}, "https://h/",
       "Registration failed: client_metadata_url must be a valid HTTPS URL with a non-root pathname, got: https://h/"},
      {Json{{"client_id_metadata_document_supported", true}}, "http://h/m",
       "Registration failed: client_metadata_url must be a valid HTTPS URL with a non-root pathname, got: http://h/m"},
      {Json{{"client_id_metadata_document_supported", "true"}}, "not a url", "started"},
      // Only a web address goes to the browser's opener.
      {Json{{"authorization_endpoint", "file:///tmp/open.desktop"}}, std::nullopt,
       "Metadata error: the authorization endpoint is not an http or https URL: file:///tmp/open.desktop"},
      {Json{{"authorization_endpoint", "/authorize\x1b]0;t\x07"}}, std::nullopt,
       "Metadata error: the authorization endpoint is not an http or https URL: /authorize\\e]0;t^G"},
  };
  for (const auto& c : cases) {
    serve(metadata(c.extra));
    AuthorizationState state(server_.url("/mcp"));
    auto o = options();
    if (c.metadata_url) o.client_metadata_url = c.metadata_url;
    EXPECT_EQ(start(state, o).first, c.outcome) << c.extra.dump();
  }
}

TEST_F(AuthorizationServer, ResourceMetadataMustCoverTheServerAndComeFromItsOrigin) {
  serve(metadata(), Json{{"resource", server_.url("/other")}, {"authorization_servers", {server_.url()}}});
  AuthorizationState mismatch(server_.url("/mcp"));
  EXPECT_EQ(start(mismatch, options()).first,
            "Metadata error: Protected resource metadata resource mismatch: reference '" + server_.url("/mcp") +
                "', permitted '" + server_.url("/other") + "'");

  serve(metadata(), Json{{"resource", server_.url("/mcp")}, {"authorization_servers", {server_.url()}}});
  AuthorizationState elsewhere(server_.url("/mcp"));
  auto o = options();
  o.challenge = R"(Bearer resource_metadata="http://127.0.0.2:9/.well-known/oauth-protected-resource")";
  EXPECT_EQ(start(elsewhere, o).first, "started");
  for (const auto& r : server_.requests()) EXPECT_EQ(r.target.find("127.0.0.2"), std::string::npos);
}

TEST_F(AuthorizationServer, CallbackChecksStateAndIssuer) {
  struct Case {
    Json extra;
    std::string query;  // "{state}" stands for the pending state
    std::string outcome;
  };
  const std::string issuer = server_.url();
  const std::vector<Case> cases{
      {Json::object(), "code=c&state={state}&iss=" + issuer, "ok"},
      {Json::object(), "code=c&state={state}&iss=https://evil", "Authorization server issuer mismatch: expected " +
                                                                    issuer + ", received https://evil"},
      {Json::object(), "code=c&state={state}",
       "Authorization server response missing required issuer: expected " + issuer},
      {Json{{"authorization_response_iss_parameter_supported", false}}, "code=c&state={state}", "ok"},
      {Json{{"issuer", nullptr}}, "code=c&state={state}&iss=x",
       "OAuth authorization failed: Authorization callback issuer cannot be validated because expected issuer was not "
       "recorded"},
      {Json::object(), "code=c&state=unknown&iss=" + issuer, "Internal error: Authorization state not found"},
      {Json::object(), "error=access_denied&state={state}", "OAuth authorization failed: Authorization callback missing code"},
      {Json::object(), "code=c", "OAuth authorization failed: Authorization callback missing state"},
  };
  for (const auto& c : cases) {
    serve(metadata(c.extra));
    AuthorizationState state(server_.url("/mcp"));
    auto started = start(state, options());
    ASSERT_EQ(started.first, "started");
    std::string query = c.query;
    if (auto at = query.find("{state}"); at != std::string::npos) query.replace(at, 7, started.second);
    EXPECT_EQ(callback(state, "http://callback/oauth_callback?" + query), c.outcome) << c.query;
    if (c.outcome == "ok") {
      EXPECT_EQ(state.credentials()->token.access_token, "t");
      EXPECT_EQ(callback(state, "http://callback/oauth_callback?" + query), "Internal error: Already authorized");
    }
  }
}

TEST_F(AuthorizationServer, AutomaticModeAcceptsOnlyARedirectToTheCallback) {
  const std::string redirect = "http://127.0.0.1:4321/oauth_callback";
  struct Case {
    std::optional<std::string> location;
    std::string outcome;
  };
  const std::vector<Case> cases{
      {redirect + "?code=c&state=s", redirect + "?code=c&state=s"},
      {"http://localhost:4321/oauth_callback?code=c&state=s",
       "authorization response redirected to an unexpected callback URI"},
      {"http://127.0.0.1:4322/oauth_callback?code=c", "authorization response redirected to an unexpected callback URI"},
      {"https://127.0.0.1:4321/oauth_callback?code=c", "authorization response redirected to an unexpected callback URI"},
      {"http://127.0.0.1:4321/oauth_callback/?code=c", "authorization response redirected to an unexpected callback URI"},
      {std::nullopt, "authorization response did not include Location"},
  };
  for (const auto& c : cases) {
    auto reply = loopback::Reply::text(c.location ? 302 : 200, "");
    if (c.location) reply.header("Location", *c.location);
    server_.reply(reply);
    auto got = runtime_.block_on([&]() -> async::Task<std::string> {
      auto url = co_await automatic_callback(server_.url("/authorize"), redirect);
      co_return url ? *url : url.error();
    }());
    EXPECT_EQ(got, c.outcome) << c.location.value_or("(none)");
  }
}

}  // namespace
}  // namespace tovan::mcp_oauth
