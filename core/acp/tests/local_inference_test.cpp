/*
 * Tests the Hugging Face search request of a server without local inference: parameters that
 * decode get the fixed "not enabled" error, the others get the decoder's own message. Most cases
 * go through ask, which parses JSON text and runs the route to its end; the handler and the record
 * types are also tested directly.
 */
#include "tovan/acp/local_inference.hpp"

#include <gtest/gtest.h>

#include "tovan/loopback/run_task.hpp"

namespace tovan::acp::server::local_inference {
namespace {

using loopback::run_task;

// The answer to one request whose parameters are the JSON text `params`.
std::expected<json::Value, Error> ask(std::string_view params) {
  // The document stays alive until run_task has returned, so the node passed to the route remains
  // valid throughout.
  auto doc = json::Document::parse(params);
  EXPECT_TRUE(doc) << params;
  return run_task(route_huggingface_search(nullptr, doc->root()));
}

Error invalid_params(std::string data) { return Error{-32602, "Invalid params", json::Value(std::move(data))}; }

TEST(HuggingFaceSearch, EveryDecodedRequestIsRefusedAsNotEnabled) {
  const Error not_enabled = invalid_params("Local inference not enabled");
  EXPECT_EQ(local_inference_not_enabled(), not_enabled);
  // These cover the edges that still decode: an empty query, a null limit, the largest unsigned
  // 64-bit limit, and fields given by position in an array, with or without the limit.
  for (const char* params : {R"({"query":"llama","limit":5})", R"({"query":""})", R"({"query":"llama","limit":null})",
                             R"({"query":"llama","sort":"downloads","limit":18446744073709551615})",
                             R"(["llama"])", R"(["llama",5])"}) {
    auto answer = ask(params);
    ASSERT_FALSE(answer) << params;
    EXPECT_EQ(answer.error(), not_enabled) << params;
    EXPECT_EQ(answer.error().display(),
              R"({"code":-32602,"message":"Invalid params","data":"Local inference not enabled"})");
  }
  // Called directly, the handler gives the same answer every time.
  for (int i = 0; i < 2; ++i) {
    auto direct = run_task(huggingface_search(nullptr, LocalInferenceHuggingFaceSearchRequest{"llama", 5}));
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), not_enabled);
  }
}

TEST(HuggingFaceSearch, ParametersThatDoNotDecodeGetTheDecoderMessage) {
  // Columns count from 1 and point at the last character read. In {"query":7} the 7 is character
  // 10; in {"query":"x","limit":-1} the -1 fills 22 and 23, so 23 is reported. A missing field
  // shows only at the closing brace, column 11 for {"limit":5}.
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "missing field `query` at line 1 column 2"},
      {R"({"limit":5})", "missing field `query` at line 1 column 11"},
      {R"({"query":7})", "invalid type: integer `7`, expected a string at line 1 column 10"},
      {R"({"query":"x","limit":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 23"},
      {R"({"query":"x","limit":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 24"},
      {R"({"query":"a","query":"b"})", "duplicate field `query` at line 1 column 20"},
      {R"("llama")", "invalid type: string \"llama\", expected struct LocalInferenceHuggingFaceSearchRequest at line 1 column 7"},
  };
  for (const auto& [params, data] : cases) {
    auto answer = ask(params);
    ASSERT_FALSE(answer) << params;
    EXPECT_EQ(answer.error(), invalid_params(data)) << params << " → " << answer.error().display();
  }
  // Parameters held as a value carry no positions.
  auto value = json::Value::object();
  auto answer = run_task(route_huggingface_search(nullptr, json::Node(value)));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), invalid_params("missing field `query`"));
}

TEST(HuggingFaceSearch, RequestRecordAndResponseShape) {
  // Keys may come in any order, the unknown "x" is ignored, and a null limit reads as no limit.
  auto read = json::from_text<LocalInferenceHuggingFaceSearchRequest>(R"({"limit":null,"query":"q","x":[1]})");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, (LocalInferenceHuggingFaceSearchRequest{"q", std::nullopt}));
  auto positional = json::from_text<LocalInferenceHuggingFaceSearchRequest>(R"(["q",3])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->limit, 3u);
  // An empty result still writes "models" as an empty array instead of leaving the key out.
  EXPECT_EQ(LocalInferenceHuggingFaceSearchResponse{}.to_value().dump(), R"({"models":[]})");
}

}  // namespace
}  // namespace tovan::acp::server::local_inference
