// The OpenAI kind reached through a configured base URL: host, path prefix and query
// taken from it, the scheme added when it is missing, and the process's own host taking
// precedence over it.
#include <fstream>

#include "program_fixture.hpp"
#include "provider_replies.hpp"
#include "tool_call_reply.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

using OpenAiBaseUrl = ProgramTest;

TEST_F(OpenAiBaseUrl, TheBaseUrlGivesHostPathAndQuery) {
  struct Case {
    std::string base_url;  // "ORIGIN" stands for the server's origin, "HOSTPORT" for it without scheme
    std::string target;
  };
  const std::vector<Case> cases = {
      {"ORIGIN", "/v1/chat/completions"},
      {"ORIGIN/v1/", "/v1/chat/completions"},
      {"  ORIGIN/openai/v1?tenant=a%20b&x=1  ", "/openai/v1/chat/completions?tenant=a+b&x=1"},
      {"HOSTPORT/proxy", "/proxy/chat/completions"},
      {"ORIGIN/api/v4/chat/completions", "/api/v4/chat/completions"},
      // Trailing slashes are dropped before the path is looked at.
      {"ORIGIN/openai//", "/openai/chat/completions"},
      {"ORIGIN/api/v4/chat/completions/", "/api/v4/chat/completions"},
  };
  for (const auto& c : cases) {
    loopback::Server server;
    server.handle([](const loopback::RecordedRequest&) { return text_answer("Based answer."); });
    std::string url = c.base_url;
    const std::string origin = server.url();
    if (auto at = url.find("ORIGIN"); at != std::string::npos) url.replace(at, 6, origin);
    if (auto at = url.find("HOSTPORT"); at != std::string::npos) url.replace(at, 8, origin.substr(origin.find("://") + 3));
    SCOPED_TRACE(url);
    fs::create_directories(root() / "config");
    std::ofstream(root() / "config" / "config.yaml", std::ios::trunc) << "OPENAI_BASE_URL: '" << url << "'\n";
    auto r = tovan({"run", "-t", "say hi"}, {{"TOVAN_PROVIDER", "openai"},
                                            {"TOVAN_MODEL", "gpt-4o"},
                                            {"OPENAI_API_KEY", "sk-test"},
                                            {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                            {"NO_COLOR", "1"}});
    ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("Based answer."), std::string::npos) << r.stdout_text;
    auto sent = posts_of(server);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, c.target);
  }
}

TEST_F(OpenAiBaseUrl, TheProcessHostWinsAndABrokenUrlIsRefused) {
  loopback::Server server;
  server.handle([](const loopback::RecordedRequest&) { return text_answer("Based answer."); });
  fs::create_directories(root() / "config");
  std::ofstream(root() / "config" / "config.yaml") << "OPENAI_BASE_URL: 'http://127.0.0.1:1/elsewhere/v1?q=1'\n";
  auto env = openai_env(server.url(), {{"NO_COLOR", "1"}});
  auto r = tovan({"run", "-t", "say hi"}, env);
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  auto sent = posts_of(server);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/chat/completions");

  // A base URL of white space only, Unicode's included, is no base URL.
  env.erase("OPENAI_HOST");
  std::ofstream(root() / "config" / "config.yaml", std::ios::trunc)
      << "OPENAI_BASE_URL: \"\u00a0\\t\u3000\"\nOPENAI_HOST: '" << server.url() << "'\n";
  auto blank = tovan({"run", "-t", "say hi"}, env);
  ASSERT_EQ(blank.status.code, 0) << blank.stdout_text << blank.stderr_text;
  ASSERT_EQ(posts_of(server).size(), 2u);

  std::ofstream(root() / "config" / "config.yaml", std::ios::trunc) << "OPENAI_BASE_URL: 'http://[::1'\n";
  auto bad = tovan({"run", "-t", "say hi"}, env);
  EXPECT_NE(bad.status.code, 0);
  EXPECT_NE((bad.stdout_text + bad.stderr_text).find("Invalid OPENAI_BASE_URL 'http://[::1'"), std::string::npos)
      << bad.stdout_text << bad.stderr_text;
}

// Extra headers from OPENAI_CUSTOM_HEADERS: names and values trimmed, a value keeping its
// further "=", a piece without "=" skipped; a name or value no header can carry refuses the
// provider before any request.
TEST_F(OpenAiBaseUrl, CustomHeadersReachEveryRequest) {
  loopback::Server server;
  server.handle([](const loopback::RecordedRequest&) { return text_answer("Based answer."); });
  auto env = openai_env(server.url(), {{"OPENAI_CUSTOM_HEADERS", " X-Team = blue , X-Token=a=b,broken, X-Empty="},
                                       {"NO_COLOR", "1"}});
  auto r = tovan({"run", "-t", "say hi"}, env);
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  auto sent = posts_of(server);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("X-Team"), "blue");
  EXPECT_EQ(sent[0].header("X-Token"), "a=b");
  EXPECT_EQ(sent[0].header("X-Empty"), "");
  EXPECT_FALSE(sent[0].has_header("broken"));

  const std::pair<std::string, std::string> refused[] = {{"Bad Name=1", "invalid HTTP header name"},
                                                         {"X-Ok=line\x01", "failed to parse header value"}};
  for (const auto& [value, message] : refused) {
    SCOPED_TRACE(value);
    env["OPENAI_CUSTOM_HEADERS"] = value;
    auto bad = tovan({"run", "-t", "say hi"}, env);
    EXPECT_NE(bad.status.code, 0);
    EXPECT_NE((bad.stdout_text + bad.stderr_text).find(message), std::string::npos) << bad.stdout_text << bad.stderr_text;
  }
  EXPECT_EQ(posts_of(server).size(), 1u);
}

}  // namespace
}  // namespace tovan::cli::testing
