// Ready-made provider definitions answering through the program: a local server reached
// through its host variable, and an Anthropic-engine definition through its base-URL
// variable.
#include "program_fixture.hpp"
#include "provider_replies.hpp"
#include "tool_call_reply.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

using BuiltinDefinitions = ProgramTest;

// The host variable holds only the server's address, so the "/v1" in the expected target comes
// from the definition itself.
TEST_F(BuiltinDefinitions, ALocalServerDefinitionTalksToItsConfiguredHost) {
  loopback::Server server;
  server.handle([](const loopback::RecordedRequest& r) {
    // Answers a model listing if the program asks for one. The test does not demand that request,
    // and the count of POSTs below is not affected by it.
    if (r.target.find("/models") != std::string::npos) return loopback::Reply::json(200, R"({"data":[{"id":"qwen3"}]})");
    return text_answer("Local answer.");
  });
  // No key is given at all: this definition has to run without one.
  auto r = tovan({"run", "-t", "say hi"}, {{"TOVAN_PROVIDER", "lmstudio"},
                                          {"TOVAN_MODEL", "qwen3"},
                                          {"LMSTUDIO_HOST", server.url()},
                                          {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                          {"NO_COLOR", "1"}});
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("Local answer."), std::string::npos) << r.stdout_text;
  auto sent = posts_of(server);
  // Exactly one POST, so the turn was neither retried nor followed by another model request.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/chat/completions");
  // No authentication for a local server.
  EXPECT_FALSE(sent[0].header("authorization").has_value());
  EXPECT_NE(sent[0].body.find("\"model\":\"qwen3\""), std::string::npos) << sent[0].body;
  EXPECT_NE(sent[0].body.find("\"stream\":true"), std::string::npos) << sent[0].body;
}

// The definition speaks the Anthropic wire format to another service, so the reply and the
// expected path are Anthropic's.
TEST_F(BuiltinDefinitions, AnAnthropicEngineDefinitionUsesItsBaseUrlVariableAndKey) {
  loopback::Server server;
  server.handle([](const loopback::RecordedRequest&) { return anthropic_answer("Hello from GLM."); });
  // The base URL carries a path of its own, and "/v1/messages" must be appended to it, not replace
  // it. The variable for the key has a different prefix from the one for the URL.
  auto r = tovan({"run", "-t", "say hi"}, {{"TOVAN_PROVIDER", "zai"},
                                          {"TOVAN_MODEL", "glm-4.6"},
                                          {"ZAI_BASE_URL", server.url() + "/api/anthropic"},
                                          {"ZHIPU_API_KEY", "zk-test"},
                                          {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                          {"NO_COLOR", "1"}});
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("Hello from GLM."), std::string::npos) << r.stdout_text;
  auto sent = posts_of(server);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/api/anthropic/v1/messages");
  // The key goes out in Anthropic's own header, not as a bearer token.
  EXPECT_EQ(sent[0].header("x-api-key"), "zk-test");
  EXPECT_NE(sent[0].body.find("\"model\":\"glm-4.6\""), std::string::npos) << sent[0].body;
}

}  // namespace
}  // namespace tovan::cli::testing
