/*
 * Checks the small readers that pull token counts, cost, response id, finish reasons and delta
 * text out of provider JSON. Most are table tests, where one row holds a JSON input and the values
 * expected from it, and an empty optional means that nothing usable was found. chunk_usage builds
 * on the same counts: it takes a parsed streaming chunk plus a fallback model name and returns
 * nothing unless usage, a model and an output count are all there. The final test covers the rule
 * for recognising reasoning model names.
 */
#include <gtest/gtest.h>

#include "tovan/wire_formats/openai_stream.hpp"

namespace tovan::wire_formats::openai {

using namespace tovan::provider;

namespace {

using O = std::optional<std::int32_t>;

TEST(GetUsage, KeysDialectsAndIntegerRule) {
  struct Case {
    const char* json;
    O in, out, total, cache_read, cache_write;
  };
  // A reported total wins (99, not 15); otherwise the known counts are added, stopping at
  // 2147483647. Only integers count, so 10.0 is passed over for the other dialect's key. Large
  // values are cut to 32 bits, 4294967297 giving 1, but one beyond the signed 64-bit range is
  // ignored. Top-level cache keys beat the nested details, and a null "usage" falls back to the
  // outer object.
  const Case cases[] = {
      {R"({"prompt_tokens":10,"completion_tokens":5})", 10, 5, 15, {}, {}},
      {R"({"usage":{"prompt_tokens":10,"completion_tokens":5}})", 10, 5, 15, {}, {}},
      {R"({"usage":null,"prompt_tokens":3})", 3, {}, 3, {}, {}},
      {R"({"prompt_tokens":10,"completion_tokens":5,"total_tokens":99})", 10, 5, 99, {}, {}},
      {R"({"prompt_eval_count":7,"eval_count":2})", 7, 2, 9, {}, {}},
      {R"({"prompt_tokens":10.0,"prompt_eval_count":4})", 4, {}, 4, {}, {}},
      {R"({"prompt_tokens":"10"})", {}, {}, {}, {}, {}},
      {R"({"prompt_tokens":-5})", -5, {}, -5, {}, {}},
      {R"({"prompt_tokens":4294967297})", 1, {}, 1, {}, {}},
      {R"({"prompt_tokens":18446744073709551615})", {}, {}, {}, {}, {}},
      {R"({"prompt_tokens":2147483647,"completion_tokens":1})", 2147483647, 1, 2147483647, {}, {}},
      {R"({"prompt_tokens_details":{"cached_tokens":8,"cache_write_tokens":2}})", {}, {}, {}, 8, 2},
      {R"({"cache_read_input_tokens":1,"cache_creation_input_tokens":3,"prompt_tokens_details":{"cached_tokens":8,"cache_write_tokens":2}})",
       {}, {}, {}, 1, 3},
      {R"({"completion_tokens":5})", {}, 5, 5, {}, {}},
      {R"([1,2])", {}, {}, {}, {}, {}},
      {R"("x")", {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    const Usage u = get_usage(Json::parse(c.json));
    EXPECT_EQ(u.input_tokens, c.in) << c.json;
    EXPECT_EQ(u.output_tokens, c.out) << c.json;
    EXPECT_EQ(u.total_tokens, c.total) << c.json;
    EXPECT_EQ(u.cache_read_input_tokens, c.cache_read) << c.json;
    EXPECT_EQ(u.cache_write_input_tokens, c.cache_write) << c.json;
  }
}

TEST(GetCost, FiniteNonNegativeNumbersOnly) {
  // Zero is a real cost and must stay distinct from no cost at all.
  EXPECT_EQ(get_cost(Json::parse(R"({"cost":0})")), 0.0);
  EXPECT_EQ(get_cost(Json::parse(R"({"cost":0.0012})")), 0.0012);
  EXPECT_FALSE(get_cost(Json::parse(R"({"cost":-1})")));
  EXPECT_FALSE(get_cost(Json::parse(R"({"cost":"0.1"})")));
  EXPECT_FALSE(get_cost(Json::parse(R"([0.1])")));
}

// std::get throws if the text parses to something other than a chunk, so a bad fixture ends the
// test at once.
StreamingChunk chunk_of(const char* json) { return std::get<StreamingChunk>(parse_streaming_chunk(json)); }

TEST(ChunkUsage, NeedsUsageModelAndOutputCount) {
  // Each of these lacks one requirement: the output count, a model from either source, and the
  // usage object.
  EXPECT_FALSE(chunk_usage(chunk_of(R"({"choices":[],"model":"m","usage":{"prompt_tokens":3}})"), "m"));
  EXPECT_FALSE(chunk_usage(chunk_of(R"({"choices":[],"usage":{"completion_tokens":3}})"), std::nullopt));
  EXPECT_FALSE(chunk_usage(chunk_of(R"({"choices":[],"model":"m"})"), "m"));
  auto u = chunk_usage(chunk_of(R"({"choices":[],"usage":{"completion_tokens":3,"cost":0.5}})"), "m1");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->model, "m1");
  EXPECT_EQ(u->usage.output_tokens, 3);
  // With no input count, the total is the output count alone.
  EXPECT_EQ(u->usage.total_tokens, 3);
  EXPECT_EQ(u->cost, 0.5);
  EXPECT_EQ(u->cost_source, UsageCostSource::ProviderReported);
  auto own = chunk_usage(chunk_of(R"({"choices":[],"model":"","usage":{"completion_tokens":1}})"), "m1");
  ASSERT_TRUE(own);
  // The chunk's own model is preferred even when it is an empty string; the fallback serves only
  // when the key is absent.
  EXPECT_EQ(own->model, "");
  EXPECT_FALSE(own->cost_source);
}

TEST(SetResponseMetadata, IdAlwaysReplacedReasonsOnlyWhenFound) {
  ProviderUsage u;
  set_response_metadata(u, Json::parse(
                               R"({"id":"r1","choices":[{"finish_reason":"stop"},{"finish_reason":null},{"finish_reason":"length"}]})"));
  EXPECT_EQ(u.response_id, "r1");
  // The null reason of the second choice is skipped, so three choices leave two entries.
  EXPECT_EQ(u.finish_reasons, (std::vector<std::string>{"stop", "length"}));
  // Reuses the same object on purpose: a reply without an id clears the old one, but finding no
  // reasons leaves the earlier list alone.
  set_response_metadata(u, Json::parse(R"({"choices":[]})"));
  EXPECT_FALSE(u.response_id);
  EXPECT_EQ(u.finish_reasons, (std::vector<std::string>{"stop", "length"}));
}

TEST(DeltaTextAndSignature, Shapes) {
  struct Case {
    // Empty means the delta has no content at all, which differs from content holding an empty
    // string.
    std::optional<const char*> content;
    std::optional<std::string> text, signature;
  };
  // A plain string passes through even when empty, while an array whose text parts add up to
  // nothing gives no text. Signatures are taken only from parts of type "text", and the first one
  // found wins even if it is empty, so "later" is not used.
  const Case cases[] = {
      {std::nullopt, {}, {}},
      {R"("")", "", {}},
      {R"("hi")", "hi", {}},
      {R"([])", {}, {}},
      {R"([{"type":"text","text":"a"},{"type":"image_url"},{"type":"text","text":"b","thoughtSignature":"s"}])", "ab",
       "s"},
      {R"([{"type":"text","text":""}])", {}, {}},
      {R"([{"type":"reasoning","thoughtSignature":"s"}])", {}, {}},
      {R"([{"type":"text","thoughtSignature":""},{"type":"text","thoughtSignature":"later"}])", {}, ""},
  };
  for (const auto& c : cases) {
    std::optional<Json> content;
    if (c.content) content = Json::parse(*c.content);
    auto r = delta_text_and_signature(content);
    EXPECT_EQ(r.text, c.text) << c.content.value_or("none");
    EXPECT_EQ(r.signature, c.signature) << c.content.value_or("none");
  }
}

TEST(IsOpenAiReasoningModel, Names) {
  for (const char* yes : {"o1", "o3-mini", "O4-MINI", "openai/o4-mini", "my-o3", "gpt-5", "gpt-5-mini", "gpt-5.1", "GPT-5",
                          "azure/gpt-5", "gpt-6"}) {
    EXPECT_TRUE(is_openai_reasoning_model(yes)) << yes;
  }
  // The family name must start at a separator or the beginning and end at a boundary, which rules
  // out "foo1", "xgpt-5", "o1x" and "gpt-5o".
  for (const char* no : {"o", "o1x", "foo1", "gpt-4o", "gpt-4.1", "gpt-50", "gpt-5o", "xgpt-5", "claude-sonnet-4", ""}) {
    EXPECT_FALSE(is_openai_reasoning_model(no)) << no;
  }
}

}  // namespace
}  // namespace tovan::wire_formats::openai
