/*
 * Tests the path from the configured host to a finished turn. Two tests run tables straight
 * through snowflake_base_url and answer_from_body; the other two create the provider through the
 * registry, with the settings placed in the environment. In those, the order is fixed: install the
 * constructor, set the variables, reset the registry, then create. The full turn runs against a
 * loopback server that plays both the proxy and the account host.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/provider_registry/builtin_constructors.hpp"
#include "tovan/provider_registry/init.hpp"
#include "tovan/provider_registry/provider_registry.hpp"
#include "tovan/scoped_env/scoped_env.hpp"
#include "tovan/snowflake/snowflake_constructor.hpp"
#include "tovan/snowflake/snowflake_provider.hpp"

namespace tovan::snowflake {
namespace {

using scoped_env::ScopedEnv;

using conversation::Message;
using loopback::Reply;
using loopback::run_task;

// The kind installed as the program installs it, so that the registry's settings and TLS
// reach the constructor.
void install_snowflake() {
  provider_registry::install_settings_constructor("snowflake", &build_snowflake);
}

TEST(BuiltinSnowflake, HostBecomesTheAccountsHttpsAddress) {
  struct Case {
    const char* host;
    // Null when the host must be refused.
    const char* url;
  };
  const Case cases[] = {
      {"MyAccount", "https://myaccount.snowflakecomputing.com"},
      {"acct.snowflakecomputing.com", "https://acct.snowflakecomputing.com"},
      {"https://Acct.SnowflakeComputing.com", "https://acct.snowflakecomputing.com"},
      {"HTTPS://acct.snowflakecomputing.com", "https://acct.snowflakecomputing.com"},
      {"\u00c0CCT", "https://\u00e0cct.snowflakecomputing.com"},  // lower case beyond ASCII too
      {"https://acct.snowflakecomputing.com/", "https://acct.snowflakecomputing.com/.snowflakecomputing.com"},
      {"http://acct.snowflakecomputing.com", nullptr},
      {"http://acct", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto url = snowflake_base_url(c.host);
    if (c.url == nullptr) {
      // Ends the test if a URL came back, since error() may be read only on a failed result.
      ASSERT_FALSE(url.has_value());
      EXPECT_EQ(url.error().message(), "Snowflake host must use HTTPS");
    } else {
      ASSERT_TRUE(url.has_value()) << url.error().message();
      EXPECT_EQ(*url, c.url);
    }
  }
}

TEST(BuiltinSnowflake, MissingSettingsNameTheKey) {
  install_snowflake();
  struct Case {
    // An empty optional stands for a setting that is not given.
    std::optional<std::string> host, token;
    const char* error;
  };
  // Both settings are read before the address is checked, so the http case needs a token to reach
  // the HTTPS error. The other two stop at the first setting not found.
  const Case cases[] = {
      {std::nullopt, "t", "Did not find SNOWFLAKE_HOST in the environment, the config file or the secrets file"},
      {"acct", std::nullopt, "Did not find SNOWFLAKE_TOKEN in the environment, the config file or the secrets file"},
      {"http://acct", "t", "Snowflake host must use HTTPS"},
  };
  for (const auto& c : cases) {
    ScopedEnv host("SNOWFLAKE_HOST", c.host);
    ScopedEnv token("SNOWFLAKE_TOKEN", c.token);
    // Comes after the variables are set and before create, so that each case starts from a fresh
    // registry and its own values.
    provider_registry::init::reset_registry();
    auto made = run_task(provider_registry::init::create("snowflake", {}));
    ASSERT_FALSE(made.has_value());
    // Looks for the text anywhere in the message, leaving room for words the registry may put
    // around it.
    EXPECT_NE(made.error().message().find(c.error), std::string::npos) << made.error().message();
  }
}

// Plays one turn for an account given as configured and expects the tunnel to go to account_host.
// The account may differ from that host in case or script, but the certificate and the tunnel use
// the host's ASCII form.
void expect_a_turn_through_the_proxy(const std::string& account, const std::string& account_host) {
  install_snowflake();
  const auto identity = loopback::make_self_signed_identity("acct", {account_host});
  // The process id keeps test runs going on at the same time from sharing a file. Within one
  // process the calls come one after the other and reuse the name.
  const auto ca = std::filesystem::temp_directory_path() / ("tovan-snowflake-ca-" + std::to_string(::getpid()) + ".pem");
  // The unnamed stream closes at the end of this statement, so the certificate is on disk before
  // the client is built.
  std::ofstream(ca) << identity.cert_pem;
  loopback::Server server({identity, std::nullopt, true});
  // The first event carries its text in content_list and the second in plain content, so "Hel" and
  // "lo" joining to "Hello" covers both ways of reading a delta.
  server.reply(Reply::sse_data({R"({"choices":[{"delta":{"content_list":[{"type":"text","text":"Hel"}]}}]})",
                                R"({"choices":[{"delta":{"content":"lo"}}]})"}));
  ScopedEnv proxy("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(server.port()));
  // Both spellings are cleared, as an exemption in the surrounding environment could send the
  // request past the proxy.
  ScopedEnv no_proxy("NO_PROXY", std::nullopt);
  ScopedEnv no_proxy_lower("no_proxy", std::nullopt);
  ScopedEnv ca_path("TOVAN_CA_CERT_PATH", ca.string());
  // These guards are locals of the function, so the variables hold through create and the whole
  // turn.
  ScopedEnv host("SNOWFLAKE_HOST", account);
  ScopedEnv token("SNOWFLAKE_TOKEN", "tok");
  provider_registry::init::reset_registry();
  auto made = run_task(provider_registry::init::create("snowflake", {}));
  ASSERT_TRUE(made.has_value()) << made.error().message();
  auto config = provider::ModelConfig::for_model("claude-sonnet-4-5");
  config.extra_headers["X-Extra"] = "1";
  auto done = run_task((*made)->complete(config, "sys", {Message::user().with_text("hi")}, {}));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->message.as_concat_text(), "Hello");
  // The events name no model and the gathered answer has no model member, hence the fallback.
  EXPECT_EQ(done->usage.model, "Unknown");
  // Checks the count before the first tunnel is read; a single one shows that the turn took one
  // connection through the proxy.
  ASSERT_EQ(server.tunnels().size(), 1u);
  EXPECT_EQ(server.tunnels()[0], account_host + ":443");
  const auto req = server.request(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/v2/cortex/inference:complete");
  EXPECT_EQ(req.header("Authorization"), "Bearer tok");
  EXPECT_EQ(req.header("User-Agent"), "tovan");
  EXPECT_EQ(req.header("X-Extra"), "1");
  // An exact text match, so the order of members counts too. The empty tool list must leave no
  // tools member.
  EXPECT_EQ(req.body,
            R"({"model":"claude-sonnet-4-5","messages":[{"role":"system","content":"sys"},{"role":"user","content":"hi"}],"max_tokens":4096})");
  std::filesystem::remove(ca);
}

// The account host is only reachable through the proxy: the client must tunnel to it,
// check its certificate against the configured CA and speak HTTPS inside the tunnel. An
// account name beyond ASCII is reached under its ASCII form, as a browser would.
TEST(BuiltinSnowflake, TurnTunnelsToTheAccountHost) {
  for (auto [account, host] : {std::pair{"ACCT", "acct.snowflakecomputing.com"},
                               std::pair{"\u00c0CCT", "xn--cct-8ka.snowflakecomputing.com"}}) {
    SCOPED_TRACE(account);
    expect_a_turn_through_the_proxy(account, host);
  }
}

// In-band errors count only on a 2xx answer; any other status is judged by its status.
TEST(BuiltinSnowflake, BodiesBecomeAnswersOrErrors) {
  using K = provider::ProviderErrorKind;
  // Without a kind the body must become an answer, and details is its dumped text. With a kind,
  // details is the expected error text, or null when only the kind is checked.
  struct Case {
    int status;
    const char* body;
    std::optional<K> kind;
    const char* details;
  };
  // The same E1 body is a failed request under 200 but an authentication error under 401.
  // {"code":5} still counts as an error, with fallback words for both parts. {"choices":[]} has no
  // code and no data line, so nothing is gathered and the single empty text item remains.
  const Case cases[] = {
      {200, R"({"code":"E1","message":"bad"})", K::RequestFailed, "E1 - bad"},
      {200, R"({"code":5})", K::RequestFailed, "Unknown code - Unknown message"},
      {401, R"({"code":"E1","message":"bad"})", K::Authentication, nullptr},
      {500, "not json", K::ServerError, nullptr},
      {200, R"({"choices":[]})", std::nullopt, R"({"role":"assistant","content":"","content_list":[{"type":"text","text":""}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto answer = snowflake::answer_from_body(c.status, c.body, "https://acct.snowflakecomputing.com/x");
    if (!c.kind) {
      ASSERT_TRUE(answer.has_value());
      // Compares the dump, so the order role, content, content_list is part of what is checked.
      EXPECT_EQ(answer->dump(), c.details);
      continue;
    }
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, *c.kind);
    if (c.details != nullptr) {
      EXPECT_EQ(answer.error().details, c.details);
    }
  }
}

}  // namespace
}  // namespace tovan::snowflake
