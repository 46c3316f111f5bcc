// Where each format's stream ends: a body that closes cleanly before the format's mark of a
// finished answer was cut off and fails as a network error after what it brought; the same
// body with its mark closes as an answer.
#include <functional>

#include <gtest/gtest.h>

#include "tovan/loopback/run_task.hpp"
#include "tovan/wire_formats/anthropic.hpp"
#include "tovan/wire_formats/google.hpp"
#include "tovan/wire_formats/openai_responses.hpp"
#include "tovan/wire_formats/openai_stream.hpp"

namespace tovan::wire_formats {
namespace {

using provider::MessageStreamPtr;
using provider::ProviderErrorKind;
using provider::Task;

// Adds up a whole stream, so a test can ask what came out in total without depending on how it was
// split into items.
struct Outcome {
  std::string text;
  std::optional<provider::ProviderError> error;
  int usages = 0;
  int tool_requests = 0;
};

Outcome drain(MessageStreamPtr stream) {
  return loopback::run_task([](MessageStreamPtr s) -> Task<Outcome> {
    Outcome out;
    while (auto item = co_await s->next()) {
      if (!*item) {
        out.error = item->error();
        // Reading goes on after an error, so text, usage or calls that came behind it would still
        // be counted and would fail the checks.
        continue;
      }
      // Usage is counted before the message is looked at, because an item may carry usage and no
      // message.
      if ((*item)->usage) ++out.usages;
      if (!(*item)->message) continue;
      out.text += (*item)->message->as_concat_text();
      for (const auto& c : (*item)->message->content) {
        // Counts each request, whether or not its arguments parsed.
        out.tool_requests += std::holds_alternative<conversation::ToolRequest>(c) ? 1 : 0;
      }
    }
    co_return out;
  }(std::move(stream)));
}

using Open = std::function<MessageStreamPtr(std::unique_ptr<openai::LineSource>)>;

// The body alone must hold no end mark, as the test expects it to fail without the end lines and
// to succeed with them.
struct Case {
  std::string name;
  // Each case is opened twice, so this takes a fresh line source per call and hands over its
  // ownership.
  Open open;
  std::vector<std::string> body;
  std::vector<std::string> end;  // the lines that mark the answer finished
};

// Each format's text line says "Half", which lets one comparison serve all of them.
const std::string kChatText = R"(data: {"id":"c","choices":[{"delta":{"content":"Half"}}]})";
// The call is already complete, with "{}" as its arguments. If it is held back when the body is
// cut, the reason is the missing end mark and not unreadable JSON.
const std::string kChatTool =
    R"(data: {"id":"c","choices":[{"delta":{"tool_calls":[{"index":0,"id":"t1","function":{"name":"f","arguments":"{}"}}]}}]})";
const std::string kAnthropicText =
    R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Half"}})";
// Brings token counts at the very start of the stream. The cut run still expects no usage item, so
// these counts must wait for the end mark.
const std::string kAnthropicUsage =
    R"(data: {"type":"message_start","message":{"id":"m","model":"claude-x","usage":{"input_tokens":3,"output_tokens":1}}})";
const std::string kResponsesText =
    R"(data: {"type":"response.output_text.delta","sequence_number":1,"item_id":"i","output_index":0,"content_index":0,"delta":"Half"})";
const std::string kGoogleText = R"(data: {"candidates":[{"content":{"parts":[{"text":"Half"}]}}]})";

// The output stays empty, so the "Half" of the finished run can only come from the delta.
std::string responses_end(std::string_view type, std::string_view status) {
  return "data: {\"type\":\"" + std::string(type) + "\",\"sequence_number\":2,\"response\":{\"id\":\"r\",\"object\":"
         "\"response\",\"created_at\":1,\"status\":\"" + std::string(status) + "\",\"model\":\"m\",\"output\":[]}}";
}

// These wrappers give the four formats one signature. The lines are moved along because a
// unique_ptr cannot be copied. The table below copies these objects during static initialization,
// which runs in order of definition within a file, so they have to stay above it.
const Open kChat = [](auto lines) { return openai::response_to_streaming_message(std::move(lines)); };
const Open kResponses = [](auto lines) { return openai_responses::response_to_streaming_message(std::move(lines)); };
const Open kAnthropic = [](auto lines) { return anthropic::response_to_streaming_message(std::move(lines)); };
const Open kGoogle = [](auto lines) { return google::response_to_streaming_message(std::move(lines)); };

// A format with several end marks has a case for each: chat closes on "[DONE]" and also on a
// finish reason without it. A new case needs a body whose text adds up to "Half" and end lines
// that add no text.
const std::vector<Case> kCases = {
    {"chat, [DONE]", kChat, {kChatText}, {"data: [DONE]"}},
    {"chat, a finish reason", kChat, {kChatText}, {R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})"}},
    // Tool calls the body's end cut off are not run.
    {"chat, tool calls", kChat, {kChatText, kChatTool},
     {R"(data: {"choices":[{"delta":{},"finish_reason":"tool_calls"}]})"}},
    {"Responses, completed", kResponses, {kResponsesText}, {responses_end("response.completed", "completed")}},
    {"Responses, incomplete", kResponses, {kResponsesText}, {responses_end("response.incomplete", "incomplete")}},
    {"Responses, [DONE]", kResponses, {kResponsesText}, {"data: [DONE]"}},
    // The stop reason and usage come before the end mark: they do not close the answer.
    {"Anthropic, message_stop", kAnthropic,
     {kAnthropicUsage, kAnthropicText, R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"}})"},
     {R"(data: {"type":"message_stop"})"}},
    {"Anthropic, [DONE]", kAnthropic, {kAnthropicUsage, kAnthropicText}, {"data: [DONE]"}},
    {"Google, a finish reason", kGoogle, {kGoogleText},
     {R"(data: {"candidates":[{"content":{"parts":[]},"finishReason":"STOP"}]})"}},
    {"Google, [DONE]", kGoogle, {kGoogleText}, {"data: [DONE]"}},
};

// Runs each case twice, first cut and then whole, so the end lines are the only difference between
// failure and success.
TEST(StreamEnd, ABodyEndingBeforeItsEndMarkIsCutOff) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto cut = drain(c.open(openai::lines_of(c.body)));
    EXPECT_EQ(cut.text, "Half");
    // The checks below read the error, so a missing one has to stop the test here.
    ASSERT_TRUE(cut.error);
    EXPECT_EQ(cut.error->kind, ProviderErrorKind::NetworkError);
    EXPECT_EQ(cut.error->details, "the stream ended before the answer was complete");
    // Text has already gone out by the time the cut is noticed, but usage and tool calls must not:
    // a caller could otherwise take them for a finished answer.
    EXPECT_EQ(cut.usages, 0);
    EXPECT_EQ(cut.tool_requests, 0);

    // Works on a copy because the table is constant.
    std::vector<std::string> whole = c.body;
    whole.insert(whole.end(), c.end.begin(), c.end.end());
    auto done = drain(c.open(openai::lines_of(whole)));
    EXPECT_EQ(done.text, "Half");
    // The text after << is evaluated only when the check fails, which is just when there is an
    // error to read.
    EXPECT_FALSE(done.error) << done.error->display();
  }
}

}  // namespace
}  // namespace tovan::wire_formats
