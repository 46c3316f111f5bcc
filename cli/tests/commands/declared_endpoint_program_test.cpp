// Where a declared OpenAI-engine provider posts, for each shape its base URL takes: a URL that
// already names the endpoint must not get the endpoint path appended a second time.
#include <fstream>

#include "program_fixture.hpp"
#include "provider_replies.hpp"
#include "tool_call_reply.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

using DeclaredEndpoint = ProgramTest;

// One row of the table: the first two fields shape the declared provider, and target is the exact
// request target, query included, that the server must then see.
struct EndpointCase {
  std::string url_path;  // appended to the server's origin
  std::string base_path;  // empty: none declared
  std::string target;
  bool without_scheme = false;  // the origin written as host and port alone
};

TEST_F(DeclaredEndpoint, EachBaseUrlShapePostsToOneEndpoint) {
  // The rows pin these rules: a path ending in chat/completions is kept, less a trailing slash;
  // one ending in the segment v1 gets /chat/completions; anything else gets /v1/chat/completions.
  // The segment must match whole, so /v1beta becomes /v1beta/v1/chat/completions. A query stays
  // behind the path, as /v1?x=1 becomes /v1/chat/completions?x=1, and is encoded anew, turning
  // a%20b into a+b.
  const std::vector<EndpointCase> cases = {
      {"/v1/chat/completions", "", "/v1/chat/completions"},
      {"/v1/chat/completions/", "", "/v1/chat/completions"},
      {"/chat/completions", "", "/chat/completions"},
      {"/api/paas/v4/chat/completions?tenant=a%20b", "", "/api/paas/v4/chat/completions?tenant=a+b"},
      {"/v1?x=1", "", "/v1/chat/completions?x=1"},
      {"/openai/v1", "", "/openai/v1/chat/completions"},
      {"", "", "/v1/chat/completions"},
      {"/openai", "", "/openai/v1/chat/completions"},
      {"/v", "", "/v/v1/chat/completions"},
      {"/v1beta", "", "/v1beta/v1/chat/completions"},
      {"/v1", "", "/v1/chat/completions", true},
      // A declared path replaces the base URL's own.
      {"", "/custom/path/", "/custom/path/"},
      {"/ignored/chat/completions", "custom/chat/completions", "/custom/chat/completions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url_path + " | " + c.base_path);
    // A new server for each row, so the count of posts below covers this row alone.
    loopback::Server server;
    server.handle([](const loopback::RecordedRequest&) { return text_answer("Endpoint answer."); });
    const std::string origin = c.without_scheme ? server.url().substr(std::string_view("http://").size()) : server.url();
    fs::create_directories(root() / "config" / "custom_providers");
    // Each row overwrites the same file, and the temporary stream closes it at the end of the
    // statement, before the program starts. An empty base_path leaves the key out altogether
    // rather than declaring an empty string.
    std::ofstream(root() / "config" / "custom_providers" / "custom_edge.json")
        << R"({"name":"custom_edge","engine":"openai","display_name":"Edge","base_url":")" << origin << c.url_path
        << R"(","api_key_env":"EDGE_KEY",)" << (c.base_path.empty() ? "" : R"("base_path":")" + c.base_path + R"(",)")
        << R"("models":[{"name":"edge-1"}]})";
    // EDGE_KEY is the variable that api_key_env names in the definition; its value must come back
    // as the bearer token checked below.
    auto r = tovan({"run", "-t", "say hi"}, {{"TOVAN_PROVIDER", "custom_edge"},
                                            {"TOVAN_MODEL", "edge-1"},
                                            {"EDGE_KEY", "edge-secret"},
                                            {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                            {"NO_COLOR", "1"}});
    ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("Endpoint answer."), std::string::npos) << r.stdout_text;
    auto sent = posts_of(server);
    ASSERT_EQ(sent.size(), 1u);
    // Compared whole, so a doubled endpoint path, a lost query or a changed trailing slash fails
    // the row.
    EXPECT_EQ(sent[0].target, c.target);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer edge-secret");
  }
}

// The base URL is a scheme with nothing after it. The run must fail with a message that quotes the
// value exactly as declared.
TEST_F(DeclaredEndpoint, ABaseUrlWithoutAHostIsRefusedAsWritten) {
  fs::create_directories(root() / "config" / "custom_providers");
  std::ofstream(root() / "config" / "custom_providers" / "custom_edge.json")
      << R"({"name":"custom_edge","engine":"openai","display_name":"Edge","base_url":"http://",)"
      << R"("models":[{"name":"edge-1"}]})";
  auto r = tovan({"run", "-t", "say hi"}, {{"TOVAN_PROVIDER", "custom_edge"},
                                          {"TOVAN_MODEL", "edge-1"},
                                          {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                          {"NO_COLOR", "1"}});
  EXPECT_NE(r.status.code, 0);
  // Both streams are searched, so the test doesn't fix which of them carries the message.
  const std::string all = r.stdout_text + r.stderr_text;
  EXPECT_NE(all.find("Invalid base URL 'http://': "), std::string::npos) << all;
}

// A declared Ollama server written as a bare loopback name in any case gets the Ollama
// port; nothing listens there, so the failure names where the call went.
TEST_F(DeclaredEndpoint, ABareLoopbackOllamaHostInAnyCaseGetsTheOllamaPort) {
  fs::create_directories(root() / "config" / "custom_providers");
  std::ofstream(root() / "config" / "custom_providers" / "local_box.json")
      << R"({"name":"local_box","engine":"ollama","display_name":"Box","base_url":"LocalHost",)"
      << R"("models":[{"name":"box-1"}]})";
  // Backoff is skipped because the connection is meant to fail, and waiting between attempts would
  // only slow the test.
  auto r = tovan({"run", "-t", "say hi"}, {{"TOVAN_PROVIDER", "local_box"},
                                          {"TOVAN_MODEL", "box-1"},
                                          {"TOVAN_PROVIDER_SKIP_BACKOFF", "true"},
                                          {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                          {"NO_COLOR", "1"}});
  EXPECT_NE(r.status.code, 0);
  // The host is expected in lower case although declared as LocalHost. The space after 11434 makes
  // sure the port ends there.
  EXPECT_NE(r.stderr_text.find("Could not connect to localhost:11434 "), std::string::npos) << r.stderr_text;
}

// A ready-made definition's host variable may itself name the endpoint.
TEST_F(DeclaredEndpoint, AHostVariableNamingTheEndpointIsNotDoubled) {
  loopback::Server server;
  server.handle([](const loopback::RecordedRequest& r) {
    // Requests for the model list get a single model, qwen3; everything else gets the chat answer.
    if (r.target.find("/models") != std::string::npos) return loopback::Reply::json(200, R"({"data":[{"id":"qwen3"}]})");
    return text_answer("Endpoint answer.");
  });
  // The variable holds a full endpoint URL, not just a host, so appending the usual path would
  // give /tanzu/v1/chat/completions/v1/chat/completions.
  auto r = tovan({"run", "-t", "say hi"}, {{"TOVAN_PROVIDER", "tanzu_ai"},
                                          {"TOVAN_MODEL", "default"},
                                          {"TANZU_AI_ENDPOINT", server.url() + "/tanzu/v1/chat/completions"},
                                          {"TANZU_AI_API_KEY", "tz"},
                                          {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                          {"NO_COLOR", "1"}});
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  auto sent = posts_of(server);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/tanzu/v1/chat/completions");
}

}  // namespace
}  // namespace tovan::cli::testing
