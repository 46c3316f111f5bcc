/*
 * Checks how a complete, non-streamed reply becomes a Message and which replies are rejected
 * outright. read parses a body and expects success, and request_at picks a tool request by its
 * place in the content, where reasoning precedes text and text precedes tool calls. Bad tool
 * arguments do not fail the reply: the error is stored inside the one request it concerns, next to
 * its id.
 */
#include <gtest/gtest.h>

#include "tovan/wire_formats/openai.hpp"

namespace tovan::wire_formats::openai {

using namespace tovan::provider;

namespace {

using namespace tovan::conversation;

// On failure the error is recorded and an empty Message returned, so later size checks fail as
// well.
Message read(const char* body) {
  auto m = response_to_message(Json::parse(body));
  EXPECT_TRUE(m) << m.error();
  return m ? *m : Message{};
}

// Throws if the index is out of range or the item is of another kind. The result refers into m,
// which must outlive it.
const ToolRequest& request_at(const Message& m, std::size_t i) { return std::get<ToolRequest>(m.content.at(i)); }

TEST(ResponseToMessage, FailsOnlyWithoutAMessage) {
  const char* no_msg = "No message in API response. This may indicate a quota limit or other restriction.";
  EXPECT_EQ(response_to_message(Json::parse(R"({"choices":[]})")).error(), no_msg);
  EXPECT_EQ(response_to_message(Json::parse(R"({})")).error(), no_msg);
  EXPECT_EQ(response_to_message(Json::parse(R"({"error":{"message":"quota exceeded"}})")).error(),
            "API error: quota exceeded");
  EXPECT_EQ(response_to_message(Json::parse(R"({"error":"x"})")).error(), "API error: Unknown error");
  // A null message still counts as present, so the reply is accepted with empty content.
  EXPECT_TRUE(read(R"({"choices":[{"message":null}]})").content.empty());
  EXPECT_TRUE(read(R"({"choices":[{"message":{"content":""}}]})").content.empty());
  // An error field is ignored once there is a message to read.
  EXPECT_EQ(read(R"({"error":"x","choices":[{"message":{"content":"hi"}}]})").as_concat_text(), "hi");
}

TEST(ResponseToMessage, ReasoningAndThinkTags) {
  // The dedicated field wins, and inline think text is then dropped rather than added: T vanishes
  // and "a" and "b" close up to "ab".
  auto both = read(R"({"choices":[{"message":{"reasoning_content":"R","reasoning":"S","content":"a<think>T</think>b"}}]})");
  ASSERT_EQ(both.content.size(), 2u);
  EXPECT_EQ(std::get<ThinkingContent>(both.content[0]).thinking, "R");
  EXPECT_EQ(std::get<TextContent>(both.content[1]).text, "ab");
  // A reasoning_content that is present but null still hides the "reasoning" field, so only the
  // text is left.
  auto hidden = read(R"({"choices":[{"message":{"reasoning_content":null,"reasoning":"S","content":"x"}}]})");
  EXPECT_EQ(hidden.content.size(), 1u);
  // Without a reasoning field the tagged part becomes the thinking, and the tag is matched
  // regardless of case.
  auto inline_only = read(R"({"choices":[{"message":{"content":"<THINK>T</think>rest"}}]})");
  ASSERT_EQ(inline_only.content.size(), 2u);
  EXPECT_EQ(std::get<ThinkingContent>(inline_only.content[0]).thinking, "T");
  EXPECT_EQ(std::get<TextContent>(inline_only.content[1]).text, "rest");
}

TEST(ResponseToMessage, ToolCalls) {
  auto m = read(R"({"choices":[{"finish_reason":"tool_calls","message":{"tool_calls":[
      {"id":"c1","type":"function","index":0,"function":{"name":"t","arguments":"[1,2]"},"extra_content":{"sig":"s"}},
      {"id":"c2","function":{"name":"t","arguments":""}},
      {"function":{"arguments":"{}"}},
      {"id":"c4","function":{"name":"t","arguments":"{\"a\": \"x"}},
      {"id":"c5","function":{"name":"t","arguments":"```json\n{\"a\":1}\n```"}}]}}]})");
  ASSERT_EQ(m.content.size(), 5u);
  EXPECT_FALSE(m.metadata.output_token_limit_reached);
  // Valid JSON is not enough; the arguments must be an object.
  EXPECT_EQ(request_at(m, 0).tool_call.error().message,
            "Tool arguments for t (id c1) must be a JSON object, got an array. Raw arguments: '[1,2]'");
  // The standard keys id, type, index and function are left out of the metadata, so the second
  // call, which has nothing else, gets none.
  EXPECT_EQ(compact(*request_at(m, 0).metadata), R"({"extra_content":{"sig":"s"}})");
  // An empty arguments string is read as an empty object.
  EXPECT_EQ(compact(*request_at(m, 1).tool_call->arguments), "{}");
  EXPECT_FALSE(request_at(m, 1).metadata);
  // A missing function name is an invalid request, and a missing id becomes an empty string.
  EXPECT_EQ(request_at(m, 2).tool_call.error().code, kInvalidRequest);
  EXPECT_EQ(request_at(m, 2).id, "");
  // The string is cut inside a value, so it is reported as truncated although the finish reason is
  // not "length".
  EXPECT_TRUE(request_at(m, 3).tool_call.error().message.starts_with("The model's response was truncated"));
  // A Markdown code fence around the object is removed before parsing.
  EXPECT_EQ(compact(*request_at(m, 4).tool_call->arguments), R"({"a":1})");
}

TEST(ResponseToMessage, LengthLimitMarksEveryCall) {
  auto m = read(R"({"choices":[{"finish_reason":"length","message":{"content":"x","tool_calls":[
      {"id":"c1","function":{"name":"t","arguments":"{}"}}]}}]})");
  EXPECT_TRUE(m.metadata.output_token_limit_reached);
  // The arguments "{}" parse well, yet the call is turned into an error, because after hitting the
  // length limit complete-looking arguments cannot be relied on. The text takes index 0.
  const auto& err = request_at(m, 1).tool_call.error();
  EXPECT_EQ(err.code, kInvalidParams);
  EXPECT_EQ(err.message, "Tool arguments for t (id c1) were truncated because the model reached its output token limit");
}

}  // namespace
}  // namespace tovan::wire_formats::openai
