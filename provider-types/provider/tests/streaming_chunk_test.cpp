/*
 * Pins down how one payload of a streamed response is sorted into a chunk, a payload to skip or a
 * provider error. A table covers the many shapes an error can take, and the other tests check the
 * wording of decode errors and the field values a chunk carries.
 */
#include <gtest/gtest.h>

#include "tovan/provider/formats/openai.hpp"

namespace tovan::provider::formats::openai {
namespace {

// Reduces the three alternatives to one string, so that a table row can state its expectation as
// plain text.
std::string describe(const ChunkOutcome& o) {
  if (std::holds_alternative<Skip>(o)) return "skip";
  if (const auto* e = std::get_if<ProviderError>(&o)) return e->display();
  return "chunk";
}

TEST(ParseStreamingChunk, Outcomes) {
  // Longer than the 500 characters the last row expects to be kept before the ellipsis.
  const std::string long_msg(600, 'm');
  struct Case {
    std::string payload;
    std::string outcome;
  };
  // Neighbouring rows mark the borders. Status 200 alone is skipped but becomes an error with type
  // "error"; 404.0 does not count as a status, and "abc" gives way to the code 429. A null "error"
  // is still an error, while a null "detail" is skipped.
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
  // The payload is added to a failure so that the row can be found, and EXPECT lets the remaining
  // rows run.
  for (const auto& c : cases) EXPECT_EQ(describe(parse_streaming_chunk(c.payload)), c.outcome) << c.payload;
}

TEST(ParseStreamingChunk, DecodeErrorsQuoteThePayload) {
  auto bad = parse_streaming_chunk("not json");
  // Stops the test here, because std::get would throw on any other alternative.
  ASSERT_TRUE(std::holds_alternative<ProviderError>(bad));
  const auto& e = std::get<ProviderError>(bad);
  EXPECT_EQ(e.kind, ProviderErrorKind::NetworkError);
  EXPECT_TRUE(e.details.starts_with("Stream decode error: Failed to parse streaming chunk: ")) << e.details;
  EXPECT_TRUE(e.details.ends_with(": \"not json\"")) << e.details;
  // This is valid JSON with a fraction where a whole number is wanted. The payload is quoted in
  // escaped form, so its own quotes appear with backslashes.
  auto frac = std::get<ProviderError>(parse_streaming_chunk(R"({"choices":[],"created":1.5})"));
  EXPECT_TRUE(frac.details.ends_with(R"(: "{\"choices\":[],\"created\":1.5}")")) << frac.details;
}

TEST(ParseStreamingChunk, ReadsChoicesAndDeltas) {
  // The first choice has a null index, an empty finish reason and no delta, all of which must read
  // as absent, whereas the empty id stays an empty string.
  auto o = parse_streaming_chunk(
      R"({"id":"","created":7,"model":"m","choices":[{"index":null,"finish_reason":""},{"index":1,"finish_reason":"stop",)"
      R"("delta":{"role":"assistant","content":"hi","tool_calls":[{"index":0,"id":"c1","function":{"name":"f","arguments":"{"}}]}}],)"
      R"("usage":{"prompt_tokens":3}})");
  ASSERT_TRUE(std::holds_alternative<StreamingChunk>(o)) << describe(o);
  const auto& c = std::get<StreamingChunk>(o);
  EXPECT_EQ(c.id, "");
  EXPECT_EQ(c.created, 7);
  ASSERT_EQ(c.choices.size(), 2u);
  EXPECT_FALSE(c.choices[0].index);
  EXPECT_FALSE(c.choices[0].finish_reason);
  EXPECT_FALSE(c.choices[0].delta.content);
  EXPECT_EQ(c.choices[1].finish_reason, "stop");
  // A lone brace is not valid JSON: arguments arrive in fragments and must be kept as raw text.
  EXPECT_EQ(c.choices[1].delta.tool_calls->at(0).function->arguments, "{");
  EXPECT_EQ((*c.usage)["prompt_tokens"], 3);
  // A chunk may also be written as an array of its five fields by position, with the choices
  // first. Two elements are too few, and the error has to name the expected number.
  auto arr = parse_streaming_chunk(R"([[[{"content":"x"},0]],null,null,null,null])");
  ASSERT_TRUE(std::holds_alternative<StreamingChunk>(arr)) << describe(arr);
  auto short_arr = std::get<ProviderError>(parse_streaming_chunk(R"([[],null])"));
  EXPECT_NE(short_arr.details.find("struct StreamingChunk with 5 elements"), std::string::npos);
}

}  // namespace
}  // namespace tovan::provider::formats::openai
