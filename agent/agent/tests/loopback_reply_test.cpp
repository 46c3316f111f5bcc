// One reply end to end against the loopback server speaking chat completions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovan/loopback/server.hpp>
#include <tovan/openai_compatible/openai_compatible_provider.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using loopback::Reply;

// Turns off the wait between provider retries for the span of a test. The variable belongs to the
// whole process, so TearDown has to remove it before another test starts.
class LoopbackReply : public AgentFixture {
protected:
  void SetUp() override { ::setenv("TOVAN_PROVIDER_SKIP_BACKOFF", "true", 1); }
  void TearDown() override { ::unsetenv("TOVAN_PROVIDER_SKIP_BACKOFF"); }
};

TEST_F(LoopbackReply, ToolRoundOverTheWire) {
  // Replies are served in the order queued: the first answers the user's message with text and a
  // tool call, the second answers the tool's result.
  loopback::Server server;
  // The arguments are a JSON string inside the JSON chunk, so they have to be parsed a second time
  // before the tool sees "wire" as its text.
  server.reply(Reply::sse_data(
      {R"({"id":"r1","model":"m","choices":[{"delta":{"role":"assistant","content":"Checking."}}]})",
       R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"dev__echo","arguments":"{\"text\":\"wire\"}"}}]}}]})",
       R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":20,"completion_tokens":4}})",
       "[DONE]"},
      1ms));
  server.reply(Reply::sse_data(
      {R"({"id":"r2","model":"m","choices":[{"delta":{"role":"assistant","content":"It said wire."}}]})",
       R"({"choices":[{"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":30,"completion_tokens":3}})",
       "[DONE]"},
      1ms));
  auto client = http::ApiClient::create(server.url("/v1"), http::BearerToken{"k"}, 10s);
  ASSERT_TRUE(client);
  auto agent = make_agent();
  auto id = new_session();
  install(agent, std::make_shared<openai_compatible::OpenAiCompatibleProvider>("openai", std::move(*client)),
          provider::ModelConfig::for_model("m"), id);

  auto run = reply(agent, {.id = id}, "echo wire");
  ASSERT_TRUE(run.started) << run.started.error().message();
  ASSERT_FALSE(run.error) << run.error->message();
  EXPECT_EQ(source->calls.load(), 1);

  // The second request carries the tool's answer back to the model.
  auto second = provider::Json::parse(server.request(1).body);
  bool answered = false;
  for (const auto& m : second["messages"]) {
    if (m["role"] == "tool") {
      // Both the call id and the text have to match. Searching the dumped message works whether
      // the content is a string or a list of parts.
      answered = m["tool_call_id"] == "c1" && m.dump().find("echo: wire") != std::string::npos;
    }
  }
  EXPECT_TRUE(answered) << second.dump();
  EXPECT_EQ(second["messages"][0]["role"], "system");

  auto messages = stored(id);
  EXPECT_EQ(messages.back().as_concat_text(), "It said wire.");
  auto session = runtime.block_on(sessions->get_session(id, false)).value();
  // Usage adds up over the two requests of the one reply: 20 + 30 prompt tokens.
  EXPECT_EQ(session.accumulated_usage.input_tokens, 50);
}

}  // namespace
}  // namespace tovan::agent::testing
