/*
 * Runs the provider against a loopback gateway for models whose names select the Anthropic
 * messages format. Scripted server-sent events go in, and drain flattens the resulting stream into
 * short strings that can be compared as a list. The tests look at both directions: the items
 * decoded from the events, and the path, headers and JSON body the provider sent. Replies are
 * queued before the call that consumes them, and recorded requests are read back by index
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "tovan/databricks_v2/databricks_v2_provider.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"

#include "gateway_fixture.hpp"

namespace tovan::databricks_v2 {
namespace {

using conversation::Message;
using loopback::Reply;
using loopback::run_task;

// Frames one server-sent event: an event line, a data line and the blank line that ends it. The
// payload has to stay on one line, as a line break would split the data field.
std::string event(std::string_view name, std::string_view payload) {
  return "event: " + std::string(name) + "\ndata: " + std::string(payload) + "\n\n";
}

struct AnthropicStyle : testing::GatewayFixture {
  // Every item of the stream: text pieces, tool calls, the usage record, or the error.
  static std::vector<std::string> drain(provider::MessageStreamPtr stream) {
    // The stream is passed as a parameter instead of being captured, because parameters are moved
    // into the coroutine frame while captures stay in the temporary lambda object.
    return run_task([](provider::MessageStreamPtr s) -> Task<std::vector<std::string>> {
      std::vector<std::string> out;
      // An empty item ends the stream. An error item is recorded and reading goes on, so anything
      // delivered after an error would show up in the comparison.
      while (auto item = co_await s->next()) {
        if (!*item) {
          out.push_back("error " + item->error().display());
          continue;
        }
        if ((*item)->message) {
          for (const auto& c : (*item)->message->content) {
            if (const auto* t = std::get_if<conversation::TextContent>(&c)) out.push_back("text " + t->text);
            if (const auto* t = std::get_if<conversation::ToolRequest>(&c)) {
              out.push_back("tool " + t->id + " " + t->tool_call->name + " " + provider::compact(*t->tool_call->arguments));
            }
          }
        }
        // Checked separately from the message, since one item may carry both; the message's lines
        // then come first.
        if ((*item)->usage) {
          const auto& u = *(*item)->usage;
          // A missing token count prints as -1, which keeps it apart from a real 0. The finish
          // reasons must be present and non-empty here, as front() is taken without a check.
          out.push_back("usage " + u.model + " " + std::to_string(u.usage.input_tokens.value_or(-1)) + "/" +
                        std::to_string(u.usage.output_tokens.value_or(-1)) + " " + u.finish_reasons->front());
        }
      }
      co_return out;
    }(std::move(stream)));
  }
};

// Covers a retry, the decoding of a whole stream and the shape of the request in one exchange.
TEST_F(AnthropicStyle, ClaudeModelsSpeakTheMessagesFormat) {
  // Answers the first request, so the stream below is reached by a retry and becomes the reply to
  // request 1.
  server.reply(Reply::json(503, R"({"error":"busy"})"));
  // The tool's arguments arrive in two fragments, {"command": and "ls"}, neither of which is valid
  // JSON alone; they must be joined before parsing. The ping between the text deltas must leave no
  // trace in the output.
  server.reply(Reply::sse({
      event("message_start", R"({"type":"message_start","message":{"id":"msg_7","model":"claude-sonnet","usage":{"input_tokens":12,"output_tokens":1}}})"),
      event("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
      event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Let me "}})"),
      event("ping", R"({"type":"ping"})"),
      event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"look."}})"),
      event("content_block_stop", R"({"type":"content_block_stop","index":0})"),
      event("content_block_start", R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"shell","input":{}}})"),
      event("content_block_delta", R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"command\":"}})"),
      event("content_block_delta", R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"\"ls\"}"}})"),
      event("content_block_stop", R"({"type":"content_block_stop","index":1})"),
      event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":30}})"),
      event("message_stop", R"({"type":"message_stop"})"),
  }));
  auto p = make();
  ModelConfig config = ModelConfig::for_model("databricks-claude-sonnet-4");
  config.extra_headers["X-Trace"] = "t1";
  config.temperature = 0.5F;
  std::vector<provider::ToolDefinition> tools = {{"shell", "Runs a command", Json::parse(R"({"type":"object"})")}};
  auto stream = run_task(p.stream(config, "Be brief.", {Message::user().with_text("list files")}, tools));
  ASSERT_TRUE(stream) << stream.error().display();
  // Text comes out delta by delta, while the tool call appears once, complete. The usage line
  // combines two events: 12 input tokens from message_start and 30 output tokens from
  // message_delta, which replace the initial 1.
  EXPECT_EQ(drain(std::move(*stream)),
            (std::vector<std::string>{"text Let me ", "text look.", R"(tool toolu_1 shell {"command":"ls"})",
                                      "usage claude-sonnet 12/30 tool_use"}));

  ASSERT_EQ(server.request_count(), 2U);
  const auto req = server.request(1);
  EXPECT_EQ(req.target, "/ai-gateway/anthropic/v1/messages");
  EXPECT_EQ(req.header("authorization"), "Bearer pat");
  EXPECT_EQ(req.header("x-trace"), "t1");
  // The retry must repeat the body byte for byte.
  EXPECT_EQ(req.body, server.request(0).body);
  const Json body = Json::parse(req.body);
  std::vector<std::string> keys;
  for (const auto& [k, _] : body.items()) keys.push_back(k);
  // The comparison is order-sensitive, so it fixes the sequence in which the keys are written as
  // well as which ones are present.
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "max_tokens", "system", "tools", "temperature", "stream"}));
  EXPECT_EQ(body["model"], "databricks-claude-sonnet-4");
  EXPECT_EQ(body["stream"], true);
  // The config above sets no token limit, so this is the value the provider fills in.
  EXPECT_EQ(body["max_tokens"], 4096);
  EXPECT_EQ(provider::compact(body["system"]),
            R"([{"type":"text","text":"Be brief.","cache_control":{"type":"ephemeral"}}])");
  // The cache mark is expected on the system text and on the tool, which is the sole one here.
  EXPECT_EQ(body["tools"][0]["cache_control"]["type"], "ephemeral");
}

// Two kinds of failure: an HTTP error makes stream() itself fail, while a refusal inside an
// accepted stream surfaces as an item.
TEST_F(AnthropicStyle, FailuresBeforeAndDuringTheStream) {
  // A rejected thinking replay is not retried: the same request cannot succeed.
  server.reply(Reply::json(400, R"({"error":{"message":"Invalid signature in thinking block"}})"));
  auto p = make();
  auto failed = run_task(p.stream(ModelConfig::for_model("claude-x"), "", {Message::user().with_text("q")}, {}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, provider::ProviderErrorKind::RequestFailed);
  // make() allows three retries by default, so a count of 1 shows that the error was judged final
  // rather than that retries had run out.
  EXPECT_EQ(server.request_count(), 1U);

  server.reply(Reply::sse({event("message_delta",
                                 R"({"type":"message_delta","delta":{"stop_reason":"refusal","stop_details":{"explanation":"not allowed"}}})")}));
  auto refused = run_task(p.stream(ModelConfig::for_model("claude-x"), "", {Message::user().with_text("q")}, {}));
  // The response status is 200, so opening the stream succeeds and the refusal is seen once it is
  // drained.
  ASSERT_TRUE(refused) << refused.error().display();
  EXPECT_EQ(drain(std::move(*refused)), (std::vector<std::string>{"error Provider refused request: not allowed"}));
}

}  // namespace
}  // namespace tovan::databricks_v2
