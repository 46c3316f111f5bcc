/*
 * Checks how one payload of a chat completion stream is sorted into a chunk, a skip or an error.
 * The tests call parse_streaming_chunk on literal JSON and look at which alternative comes back,
 * then at its fields or its message. The first group covers server errors hidden in the stream and
 * the basic fields, the second the exact complaints about malformed deltas, and the last the limit
 * on nesting.
 */
#include <gtest/gtest.h>

#include "tovan/wire_formats/openai.hpp"

namespace tovan::wire_formats::openai {

using namespace tovan::provider;

namespace {

// The display text of an error includes its kind, so one string checks both the kind and the
// message.
std::string describe(const ChunkOutcome& o) {
  if (std::holds_alternative<Skip>(o)) return "skip";
  if (const auto* e = std::get_if<ProviderError>(&o)) return e->display();
  return "chunk";
}

TEST(ParseStreamingChunk, Outcomes) {
  // Longer than the 500 characters that a server message may keep: the last case expects 500 of
  // them and an ellipsis.
  const std::string long_msg(600, 'm');
  struct Case {
    std::string payload;
    std::string outcome;
  };
  // An error member wins even when it is null or stands beside choices. An empty message is kept,
  // and only a missing one gets the default text. A status counts as a number or as digits in a
  // string, so "503" fails the stream, but 404.0 does not. With "abc" as status, the code 429 is
  // used instead. Status 200 is skipped unless the type says error. Without choices or a sign of
  // an error, the payload is skipped.
  const Case cases[] = {
      {R"({"choices": []})", "chunk"},
      {R"({})", "skip"},
      {R"({"id":"x","object":"chat.completion.chunk"})", "skip"},
      {R"({"error":{"message":"overloaded"}})", "Server error: overloaded"},
      {R"({"error":{}, "choices": []})", "Server error: Unknown server error"},
      {R"({"error":"plain"})", "Server error: Unknown server error"},
      {R"({"error":null})", "Server error: Unknown server error"},
      {R"({"error":{"message":""}})", "Server error: "},
      {R"({"object":"error","message":"bad"})", "Server error: bad"},
      {R"({"status":502})", "Server error: Gateway returned status 502 mid-stream"},
      {R"({"statusCode":"503","message":"down"})", "Server error: down"},
      {R"({"status":200})", "skip"},
      {R"({"status":200,"type":"error"})", "Server error: Gateway returned status 200 mid-stream"},
      {R"({"status":"abc","code":429})", "Server error: Gateway returned status 429 mid-stream"},
      {R"({"status":404.0})", "skip"},
      {R"({"detail":[{"msg":"A"},{"msg":"B"}]})", "Server error: A; B"},
      {R"({"detail":null})", "skip"},
      {R"({"detail":{"loc":1}})", R"(Server error: {"loc":1})"},
      {R"({"status":500,"message":")" + long_msg + "\"}", "Server error: " + std::string(500, 'm') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(parse_streaming_chunk(c.payload)), c.outcome) << c.payload;
}

TEST(ParseStreamingChunk, DecodeErrorsQuoteThePayload) {
  auto bad = parse_streaming_chunk("not json");
  ASSERT_TRUE(std::holds_alternative<ProviderError>(bad));
  const auto& e = std::get<ProviderError>(bad);
  EXPECT_EQ(e.kind, ProviderErrorKind::NetworkError);
  EXPECT_TRUE(e.details.starts_with("Stream decode error: Failed to parse streaming chunk: ")) << e.details;
  // The payload is quoted with its inner quotes escaped, as the fractional case below shows.
  EXPECT_TRUE(e.details.ends_with(": \"not json\"")) << e.details;
  // The created time must be an integer, so 1.5 fails the whole payload although its choices are
  // fine.
  auto frac = std::get<ProviderError>(parse_streaming_chunk(R"({"choices":[],"created":1.5})"));
  EXPECT_TRUE(frac.details.ends_with(R"(: "{\"choices\":[],\"created\":1.5}")")) << frac.details;
}

TEST(ParseStreamingChunk, ReadsChoicesAndDeltas) {
  auto o = parse_streaming_chunk(
      R"({"id":"","created":7,"model":"m","choices":[{"index":null,"finish_reason":""},{"index":1,"finish_reason":"stop",)"
      R"("delta":{"role":"assistant","content":"hi","tool_calls":[{"index":0,"id":"c1","function":{"name":"f","arguments":"{"}}]}}],)"
      R"("usage":{"prompt_tokens":3}})");
  ASSERT_TRUE(std::holds_alternative<StreamingChunk>(o)) << describe(o);
  const auto& c = std::get<StreamingChunk>(o);
  // An empty id stays an empty string, unlike the empty finish reason below.
  EXPECT_EQ(c.id, "");
  EXPECT_EQ(c.created, 7);
  ASSERT_EQ(c.choices.size(), 2u);
  // A null index, an empty finish reason and a missing delta all read as absent, so the first
  // choice is valid but brings nothing.
  EXPECT_FALSE(c.choices[0].index);
  EXPECT_FALSE(c.choices[0].finish_reason);
  EXPECT_FALSE(c.choices[0].delta.content);
  EXPECT_EQ(c.choices[1].finish_reason, "stop");
  // Arguments stay raw text at this stage. A lone "{" is no valid JSON, but later fragments may
  // complete it.
  EXPECT_EQ(c.choices[1].delta.tool_calls->at(0).function->arguments, "{");
  EXPECT_EQ((*c.usage)["prompt_tokens"], 3);
  // Records may also be written as lists with their fields by position. The outer list has five
  // values, the first being the choices, and its one choice is a list again, with the delta first.
  auto arr = parse_streaming_chunk(R"([[[{"content":"x"},0]],null,null,null,null])");
  ASSERT_TRUE(std::holds_alternative<StreamingChunk>(arr)) << describe(arr);
  // Two values instead of five are refused, so a short list is not filled up with defaults.
  auto short_arr = std::get<ProviderError>(parse_streaming_chunk(R"([[],null])"));
  EXPECT_NE(short_arr.details.find("struct StreamingChunk with 5 elements"), std::string::npos);
}

}  // namespace
}  // namespace tovan::wire_formats::openai

namespace tovan::wire_formats::openai {
namespace {

// Wraps one delta in an otherwise valid payload, so whatever error comes back is about the delta.
std::string delta_outcome(const std::string& delta) {
  auto o = parse_streaming_chunk(R"({"choices":[{"delta":)" + delta + "}]}");
  if (const auto* e = std::get_if<ProviderError>(&o)) {
    // Only the reader's message: between the prefix and the quoted payload.
    const std::string prefix = "Stream decode error: Failed to parse streaming chunk: ";
    // Quotes inside the quoted payload are escaped, so this pattern cannot match within it, and
    // the last match is where the payload starts.
    const auto end = e->details.rfind(": \"");
    return e->details.substr(prefix.size(), end - prefix.size());
  }
  return "ok";
}

TEST(ParseStreamingChunk, DeltaRecordErrors) {
  struct Case {
    std::string delta;
    std::string outcome;
  };
  // Content that is neither null, a string nor a list of valid blocks gets this one message, which
  // does not tell which block was wrong.
  const std::string untagged = "data did not match any variant of untagged enum DeltaContentBlock";
  // Positional records differ in how short they may be. A content block needs all three values, so
  // ["text","b",null] passes and ["text","b"] does not. A function may be just ["f"], but not an
  // empty list. A delta needs exactly six: five and seven both fail, with different messages. The
  // index must fit 32 bits, so 2147483647 passes and the next number is refused, as is 1.0.
  const Case cases[] = {
      {R"({"content":null})", "ok"},
      {R"({"content":[]})", "ok"},
      {R"({"content":[{"type":"text","text":"a"},["text","b",null]]})", "ok"},
      {R"({"content":5})", untagged},
      {R"({"content":{"type":"text"}})", untagged},
      {R"({"content":[{"text":"no type"}]})", untagged},
      {R"({"content":["plain"]})", untagged},
      {R"({"content":[["text","b"]]})", untagged},
      {"null", "invalid type: null, expected struct Delta"},
      {R"({"tool_calls":[{"id":"x"}]})", "missing field `function`"},
      {R"({"tool_calls":[{"function":null}]})", "invalid type: null, expected struct DeltaToolCallFunction"},
      {R"({"tool_calls":[{"function":[]}]})", "invalid length 0, expected struct DeltaToolCallFunction with 2 elements"},
      {R"({"tool_calls":[{"function":["f"]}]})", "ok"},
      {R"({"tool_calls":[7]})", "invalid type: integer `7`, expected struct DeltaToolCall"},
      {R"({"tool_calls":{}})", "invalid type: map, expected a sequence"},
      {R"({"reasoning_details":{}})", "invalid type: map, expected a sequence"},
      {R"({"reasoning_details":[1,"a",{}]})", "ok"},
      {R"({"tool_calls":[{"index":2147483647,"function":{}}]})", "ok"},
      {R"({"tool_calls":[{"index":2147483648,"function":{}}]})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"tool_calls":[{"index":1.0,"function":{}}]})", "invalid type: floating point `1.0`, expected i32"},
      {R"({"role":"tool"})", "ok"},
      {R"({"reasoning":3})", "invalid type: integer `3`, expected a string"},
      {R"([null,null,null,null,null])", "invalid length 5, expected struct Delta with 6 elements"},
      {R"([null,null,null,null,null,null,null])", "invalid length 7, expected fewer elements in array"},
      {R"(["hi","assistant",null,null,null,"r"])", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(delta_outcome(c.delta), c.outcome) << c.delta;
}

TEST(ParseStreamingChunk, ToolCallFieldsAndExtras) {
  auto o = parse_streaming_chunk(
      R"({"choices":[{"delta":{"tool_calls":[{"id":"a","type":"function","index":0,"function":{"name":"f"},"k":{"v":1}},)"
      R"({"function":{"arguments":null}}]}}]})");
  ASSERT_TRUE(std::holds_alternative<StreamingChunk>(o)) << describe(o);
  const auto& calls = *std::get<StreamingChunk>(o).choices[0].delta.tool_calls;
  // Only the unknown member k is kept as an extra. The type is a known field and does not appear
  // here.
  EXPECT_EQ(calls[0].extra, Json::parse(R"({"k":{"v":1}})"));
  // Missing arguments and, in the second call, null ones both become an empty string, so fragments
  // can be appended without a check for absence.
  EXPECT_EQ(calls[0].function->arguments, "");
  EXPECT_FALSE(calls[1].id);
  EXPECT_FALSE(calls[1].function->name);
  EXPECT_EQ(calls[1].function->arguments, "");
  EXPECT_TRUE(calls[1].extra.empty());
}

}  // namespace
}  // namespace tovan::wire_formats::openai

namespace tovan::wire_formats::openai {
namespace {

// The nested lists sit in a member that a chunk does not use, yet they still count: the limit
// holds for the whole payload.
TEST(ParseStreamingChunk, DeepNestingIsRefusedWhileParsing) {
  const std::string deep = R"({"choices":[],"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  auto o = parse_streaming_chunk(deep);
  ASSERT_TRUE(std::holds_alternative<ProviderError>(o));
  EXPECT_TRUE(std::get<ProviderError>(o).details.starts_with(
      "Stream decode error: Failed to parse streaming chunk: recursion limit exceeded: "));
  // The brackets balance in both payloads, so depth alone decides: 100 nested lists pass and 200
  // do not.
  const std::string fine = R"({"choices":[],"x":)" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(std::holds_alternative<StreamingChunk>(parse_streaming_chunk(fine)));
}

}  // namespace
}  // namespace tovan::wire_formats::openai
