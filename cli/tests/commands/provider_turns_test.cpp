// One headless turn per provider kind through the built program, each against a loopback
// server that speaks the vendor's wire format: the path, key header and session header
// each request carries, and the answer that reaches standard output.
#include <fstream>

#include "program_fixture.hpp"
#include "provider_replies.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

class ProviderTurns : public ProgramTest {
protected:
  ProviderTurns() {
    server.handle([](const loopback::RecordedRequest& r) {
      if (r.target.find("/v1/models") != std::string::npos) {
        return loopback::Reply::json(200, R"({"data":[{"id":"claude-x"}]})");
      }
      return anthropic_answer("Hello from Claude.");
    });
  }

  std::vector<loopback::RecordedRequest> posts() { return posts_of(server); }

  loopback::Server server;
};

TEST_F(ProviderTurns, AnthropicAnswersUnderItsKeyVersionAndSession) {
  auto r = tovan({"run", "-t", "say hi"}, anthropic_env(server.url()));
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("Hello from Claude."), std::string::npos) << r.stdout_text;
  auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/messages");
  EXPECT_EQ(sent[0].header("x-api-key"), "sk-ant-test");
  EXPECT_EQ(sent[0].header("anthropic-version"), "2023-06-01");
  EXPECT_TRUE(sent[0].header("agent-session-id").has_value());
  EXPECT_NE(sent[0].body.find("\"model\":\"claude-x\""), std::string::npos) << sent[0].body;
  EXPECT_NE(sent[0].body.find("\"stream\":true"), std::string::npos) << sent[0].body;
  EXPECT_NE(sent[0].body.find("say hi"), std::string::npos) << sent[0].body;

  auto bad = tovan({"run", "-t", "say hi"},
                   anthropic_env(server.url(), "claude-x", {{"ANTHROPIC_PREFIX_MISMATCH_BEHAVIOR", "sometimes"}}));
  EXPECT_NE(bad.status.code, 0);
  EXPECT_NE((bad.stdout_text + bad.stderr_text).find("invalid ANTHROPIC_PREFIX_MISMATCH_BEHAVIOR: unknown PrefixMismatchBehavior: 'sometimes'"),
            std::string::npos)
      << bad.stdout_text << bad.stderr_text;
  EXPECT_EQ(posts().size(), 1u);
}

// A user's definition of the Anthropic engine: its own base URL, key variable, beta header
// and session header name.
TEST_F(ProviderTurns, ADeclaredAnthropicProviderAnswersThroughItsDefinition) {
  fs::create_directories(root() / "config" / "custom_providers");
  std::ofstream(root() / "config" / "custom_providers" / "acme.json")
      << R"({"name":"acme","engine":"anthropic","display_name":"Acme","base_url":")" << server.url()
      << R"(","api_key_env":"ACME_KEY","requires_auth":true,"headers":{"anthropic-beta":"beta-1"},)"
      << R"("session_id_header_override":"x-acme-session","models":[{"name":"claude-x","context_limit":50000}]})";
  auto r = tovan({"run", "-t", "say hi"}, {{"TOVAN_PROVIDER", "acme"},
                                          {"TOVAN_MODEL", "claude-x"},
                                          {"ACME_KEY", "acme-secret"},
                                          {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                          {"NO_COLOR", "1"}});
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("Hello from Claude."), std::string::npos) << r.stdout_text;
  auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/messages");
  EXPECT_EQ(sent[0].header("x-api-key"), "acme-secret");
  EXPECT_EQ(sent[0].header("anthropic-beta"), "beta-1");
  EXPECT_TRUE(sent[0].header("x-acme-session").has_value());
  EXPECT_FALSE(sent[0].header("agent-session-id").has_value());
}

}  // namespace
}  // namespace tovan::cli::testing
