/*
 * Drives the provider against a loopback HTTP server and checks both what it sends and what it
 * returns. A test queues the server's replies in the order the provider will ask for them, builds
 * a provider through the fixture, runs one completion and then inspects the recorded requests. A
 * new model name costs a metadata lookup first, so request 0 is the lookup and request 1 the
 * completion itself. The retry settings are tested apart, without a server.
 */
#include "tovan/databricks/databricks_provider.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::databricks {
namespace {

using namespace std::chrono_literals;
using conversation::Message;
using loopback::Reply;
using loopback::run_task;

// A one-chunk chat stream whose text is "done", followed by the end marker.
const std::vector<std::string> kAnswer = {
    R"({"id":"d1","model":"claude-x","choices":[{"delta":{"content":"done"},"finish_reason":"stop"}],"usage":{"prompt_tokens":2,"completion_tokens":1}})",
    "[DONE]"};

struct Databricks : ::testing::Test {
  void SetUp() override { ::setenv("TOVAN_PROVIDER_SKIP_BACKOFF", "true", 1); }
  // The variable belongs to the whole process, so it must be removed again or later tests in this
  // binary would inherit it.
  void TearDown() override { ::unsetenv("TOVAN_PROVIDER_SKIP_BACKOFF"); }

  DatabricksProvider make(DatabricksSettings s = {}) {
    s.host = server.url("/");
    // An empty token is replaced by "pat"; a test that passes its own token or another kind of
    // authentication keeps it.
    if (std::holds_alternative<databricks_auth::TokenAuth>(s.auth) && std::get<databricks_auth::TokenAuth>(s.auth).token.empty()) {
      s.auth = databricks_auth::TokenAuth{"pat"};
    }
    // The lambda reads the member when it is called, so a test can still set the secret after the
    // provider exists. It captures the fixture, which must therefore outlive the provider.
    auto p = DatabricksProvider::create(std::move(s), nullptr, [this] { return secret; });
    EXPECT_TRUE(p) << p.error();
    return std::move(*p);
  }
  std::expected<provider::CompletedMessage, provider::ProviderError> ask(DatabricksProvider& p, const std::string& model) {
    return run_task(p.complete(ModelConfig::for_model(model), "sys", {Message::user().with_text("q")}, {}));
  }

  loopback::Server server;
  // Empty until a test assigns it, which the provider sees as having no secret.
  std::optional<std::string> secret;
};

TEST_F(Databricks, ChatRouteWithServedClaudeModel) {
  server.reply(Reply::json(200, R"({"name":"my-endpoint","config":{"served_entities":[{"external_model":{"name":"claude-sonnet-4","provider":"anthropic"}}]}})"));
  server.reply(Reply::sse_data(kAnswer));
  DatabricksSettings s;
  s.client_request_id = "abc";
  s.session_id_source = [] { return std::optional<std::string>("s1"); };
  auto p = make(std::move(s));
  auto done = ask(p, "my-endpoint");
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->message.as_concat_text(), "done");
  // Request 0 was the metadata lookup.
  auto req = server.request(1);
  EXPECT_EQ(req.target, "/serving-endpoints/my-endpoint/invocations");
  EXPECT_EQ(req.header("authorization"), "Bearer pat");
  auto body = Json::parse(req.body);
  // The endpoint is named in the URL path, so the chat body carries no model.
  EXPECT_FALSE(body.contains("model"));
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["stream_options"], Json::parse(R"({"include_usage":true})"));
  // The value is itself JSON in a string: the configured "abc" and the session "s1" are joined
  // with an underscore.
  EXPECT_EQ(body["client_request_id"], R"({"sessionId":"abc_s1"})");
}

TEST_F(Databricks, ServedClaudeModelIsFormattedAsClaude) {
  server.reply(Reply::json(200, R"({"name":"my-endpoint","config":{"served_entities":[{"external_model":{"name":"claude-sonnet-4","provider":"anthropic"}}]}})"));
  server.reply(Reply::sse_data(kAnswer));
  auto p = make();
  ASSERT_TRUE(ask(p, "my-endpoint"));
  auto body = Json::parse(server.request(1).body);
  // Prompt-cache markers and the token limit key of the Claude form.
  EXPECT_EQ(body["messages"][0]["content"][0]["cache_control"], Json::parse(R"({"type":"ephemeral"})"));
  // Index 0 is the system prompt and index 1 the user's question; both carry a marker.
  EXPECT_EQ(body["messages"][1]["content"][0]["cache_control"], Json::parse(R"({"type":"ephemeral"})"));
  EXPECT_EQ(body["max_completion_tokens"], 4096);

  // A second model on the same provider needs its own lookup, so its completion is request 3. With
  // the lookup failing, the name alone decides, and the content stays a plain string.
  server.reply(Reply::json(404, "{}"));
  server.reply(Reply::sse_data(kAnswer));
  ASSERT_TRUE(ask(p, "databricks-llama"));
  EXPECT_EQ(Json::parse(server.request(3).body)["messages"][1], Json::parse(R"({"content":"q","role":"user"})"));
}

TEST_F(Databricks, ImagesAndToolsReachTheBodyInTheConfiguredForm) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0, R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AAA"}})"},
      {1, R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAA"}})"},
  };
  // The server is shared by both rounds while the provider is new, so the counts keep growing and
  // the last request is the one to inspect.
  for (const auto& [format, part] : cases) {
    server.reply(Reply::json(404, "{}"));
    server.reply(Reply::sse_data(kAnswer));
    DatabricksSettings s;
    s.image_format = format;
    auto p = make(std::move(s));
    auto config = ModelConfig::for_model("databricks-llama");
    // Without vision the formatter would put a text note in place of the image.
    config.supports_vision = true;
    const provider::ToolDefinition tool{"read file", "reads", Json::parse(R"({"properties":{"path":{"type":"string"}}})")};
    const Message m = Message::user().with_text("look").with_content(conversation::ImageContent{"AAA", "image/png"});
    auto done = run_task(p.complete(config, "sys", {m}, {tool}));
    ASSERT_TRUE(done) << done.error().display();
    auto body = Json::parse(server.request(server.request_count() - 1).body);
    EXPECT_EQ(body["messages"][1]["content"][1], Json::parse(part)) << int(format);
    EXPECT_EQ(body["tools"][0]["function"]["name"], "read file");
    // The schema above has no "type"; the provider adds it.
    EXPECT_EQ(body["tools"][0]["function"]["parameters"]["type"], "object");
  }
}

TEST_F(Databricks, FormatFailureEndsTheCallBeforeAnyRequest) {
  server.reply(Reply::json(404, "{}"));
  auto p = make();
  // The same tool is passed twice, which the formatter refuses, so the chat request is never sent.
  const provider::ToolDefinition tool{"t", std::nullopt, Json::object()};
  auto done = run_task(p.complete(ModelConfig::for_model("databricks-llama"), "sys", {Message::user().with_text("q")},
                                  {tool, tool}));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().display(), "Execution error: Duplicate tool name: t");
  EXPECT_EQ(server.request_count(), 1u);  // the metadata lookup only
}

// A 400 that names stream_options leads to one more attempt without that field, even with retries
// set to zero.
TEST_F(Databricks, StreamOptionsFallbackAndRouteByName) {
  server.reply(Reply::json(404, "{}"));
  server.reply(Reply::json(400, R"({"error":{"message":"Unknown field stream_options"}})"));
  server.reply(Reply::sse_data(kAnswer));
  DatabricksSettings s;
  s.retry.max_retries = 0;  // the request failure is otherwise retried as it is first
  auto p = make(std::move(s));
  auto done = ask(p, "databricks-llama");
  ASSERT_TRUE(done) << done.error().display();
  // The lookup, the refused request and the repeat without the field.
  ASSERT_EQ(server.request_count(), 3u);
  EXPECT_TRUE(Json::parse(server.request(1).body).contains("stream_options"));
  EXPECT_FALSE(Json::parse(server.request(2).body).contains("stream_options"));
}

TEST_F(Databricks, AuthenticationFailureRefreshesTheTokenOnce) {
  server.reply(Reply::json(404, "{}"));
  server.reply(Reply::json(401, R"({"message":"expired"})"));
  server.reply(Reply::sse_data(kAnswer));
  int invalidated = 0;
  DatabricksSettings s;
  // The counter is captured by reference and declared before the provider, so it lives long
  // enough.
  s.secrets_invalidator = [&] { ++invalidated; };
  auto p = make(std::move(s));
  // Already set before the first call, yet request 1 still uses "pat": the secret source takes
  // effect after the 401.
  secret = "rotated";
  auto done = ask(p, "endpoint-x");
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(invalidated, 1);
  EXPECT_EQ(server.request(1).header("authorization"), "Bearer pat");
  EXPECT_EQ(server.request(2).header("authorization"), "Bearer rotated");
}

// The first argument is the retry count and the third the multiplier. "+5" is read as 5, while
// "-1" and words that are not numbers leave the default, which is 3 for the retry count.
TEST(DatabricksRetryConfig, SettingsAndDefaults) {
  EXPECT_EQ(retry_config_from({}, {}, {}, {}), provider::RetryConfig{});
  EXPECT_EQ(retry_config_from("+5", "10", "1.5", "99").max_retries, 5u);
  EXPECT_EQ(retry_config_from("+5", "10", "1.5", "99").backoff_multiplier, 1.5);
  EXPECT_EQ(retry_config_from("-1", {}, {}, {}).max_retries, 3u);
  EXPECT_EQ(retry_config_from("many", {}, "fast", {}), provider::RetryConfig{});
}

}  // namespace
}  // namespace tovan::databricks
