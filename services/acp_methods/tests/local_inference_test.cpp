/*
 * Checks that a local-inference search is refused in one fixed way once its parameters decode, and
 * pins the exact JSON and error texts of the records around it. The search tests push JSON text
 * through the route, which decodes and then calls the handler, so a bad parameter yields the
 * decoder's message and a good one yields the refusal. The record tests skip the route: they
 * decode a value, encode the result and compare the written text, or the reader's message when
 * decoding fails. Key order, number format and left-out keys are therefore part of what is
 * asserted.
 */
#include "tovan/acp_methods/local_inference.hpp"

#include <limits>

#include "tovan/acp_methods/local_inference_records.hpp"

#include <gtest/gtest.h>

#include "tovan/loopback/run_task.hpp"

namespace tovan::acp_methods::local_inference {
namespace {

using loopback::run_task;

// The answer to one request whose parameters are the JSON text `params`.
std::expected<Json, acp_protocol::Error> ask(std::string_view params) {
  // The document stays a local here because the route is handed a node of it, and the task has to
  // finish before the document goes away. The check on the next line records a failure without
  // leaving the function, so the texts passed in have to be valid JSON.
  auto doc = json::Document::parse(params);
  EXPECT_TRUE(doc) << params;
  return run_task(route_huggingface_search(nullptr, doc->root()));
}

// Builds the complete error, since the tests compare code, message and data together. -32602 is
// the JSON-RPC code for invalid parameters, and the two kinds of refusal here differ in the data
// alone.
acp_protocol::Error invalid_params(std::string data) { return acp_protocol::Error{-32602, "Invalid params", Json(std::move(data))}; }

TEST(HuggingFaceSearch, EveryDecodedRequestIsRefusedAsNotEnabled) {
  const acp_protocol::Error not_enabled = invalid_params("Local inference not enabled");
  EXPECT_EQ(local_inference_not_enabled(), not_enabled);
  // These inputs all decode, which is why they reach the refusal. They cover an empty query, a
  // null limit, an unknown key ("sort"), the largest 64-bit unsigned limit (2^64 - 1) and the
  // positional form with and without its second element.
  for (const char* params : {R"({"query":"llama","limit":5})", R"({"query":""})", R"({"query":"llama","limit":null})",
                             R"({"query":"llama","sort":"downloads","limit":18446744073709551615})",
                             R"(["llama"])", R"(["llama",5])"}) {
    auto answer = ask(params);
    // ASSERT rather than EXPECT: error() may be read only when the answer holds no value, so the
    // test has to stop here otherwise.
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
  // The column is that of the last character read when the problem is noticed. In
  // {"query":"x","limit":-1} the number fills columns 22 and 23, so the message says 23. A missing
  // field is noticed at the closing brace, column 11 for {"limit":5}. A duplicate key is noticed
  // at the closing quote of the second key, column 20, before its value is read.
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "missing field `query` at line 1 column 2"},
      {R"({"limit":5})", "missing field `query` at line 1 column 11"},
      {R"({"query":7})", "invalid type: integer `7`, expected a string at line 1 column 10"},
      {R"({"query":"x","limit":-1})", "invalid value: integer `-1`, expected usize at line 1 column 23"},
      {R"({"query":"x","limit":1.5})", "invalid type: floating point `1.5`, expected usize at line 1 column 24"},
      {R"({"query":"a","query":"b"})", "duplicate field `query` at line 1 column 20"},
      {R"("llama")", "invalid type: string \"llama\", expected struct LocalInferenceHuggingFaceSearchRequest at line 1 column 7"},
  };
  for (const auto& [params, data] : cases) {
    auto answer = ask(params);
    ASSERT_FALSE(answer) << params;
    EXPECT_EQ(answer.error(), invalid_params(data)) << params << " → " << answer.error().display();
  }
  // Parameters held as a value carry no positions.
  auto value = Json::object();
  auto answer = run_task(route_huggingface_search(nullptr, json::Node(value)));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), invalid_params("missing field `query`"));
}

TEST(HuggingFaceSearch, RequestRecordAndResponseShape) {
  // A null limit reads the same as an absent one, the unknown key "x" is skipped together with its
  // array, and the keys may come in an order other than the record's.
  auto read = json::from_text<LocalInferenceHuggingFaceSearchRequest>(R"({"limit":null,"query":"q","x":[1]})");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, (LocalInferenceHuggingFaceSearchRequest{"q", std::nullopt}));
  // The positional form takes the fields in record order, query first and then limit.
  auto positional = json::from_text<LocalInferenceHuggingFaceSearchRequest>(R"(["q",3])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->limit, 3u);
  // An empty list of models is still written as a key with [], not dropped.
  EXPECT_EQ(LocalInferenceHuggingFaceSearchResponse{}.to_value().dump(), R"({"models":[]})");
}

}  // namespace
}  // namespace tovan::acp_methods::local_inference

namespace tovan::acp_methods::local_inference {
namespace {

// The reader's text for `text`, or the record written back.
template <class Decode, class Encode>
std::string read_then_write(std::string_view text, Decode decode, Encode encode) {
  auto doc = json::Document::parse(text);
  EXPECT_TRUE(doc) << text;
  // Values in memory carry no positions, so the texts are compared without them.
  auto read = decode(json::Node(doc->root().value()));
  // A refusal comes back as a plain string just like a rewritten record, so one table can hold
  // accepted and refused inputs side by side. A case that is refused by mistake then shows its
  // message in the failed comparison.
  if (!read) return read.error().text();
  return json::write(encode(*read));
}

std::string sampling(std::string_view text) { return read_then_write(text, &decode_sampling, &encode_sampling); }
std::string chat_template(std::string_view text) {
  return read_then_write(text, &decode_chat_template, &encode_chat_template);
}

TEST(LocalInferenceRecords, SamplingRuleReadsBothFormsWithTheReadersTexts) {
  // In the array form the length in a message leaves out the tag: ["Greedy",1] has length 1, and
  // ["Temperature",0.5,40,0.5,0.25,7,8] has length 6 against 5. A trailing seed may be left off,
  // so ["MirostatV2",5.0,0.5] passes with two of its three values. In the object form the tag may
  // come last, unknown keys are dropped, and of several missing fields the first in record order
  // is named. Integers are accepted for floats and written as 1.0, but 40.0 is refused for an
  // integer. 2147483648 is one above the i32 maximum, while 4294967295 is the u32 maximum and
  // passes.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"Greedy","temperature":2})", R"({"type":"Greedy"})"},
      {R"(["Greedy"])", R"({"type":"Greedy"})"},
      {R"(["Greedy",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"greedy"})", "unknown variant `greedy`, expected one of `Greedy`, `Temperature`, `MirostatV2`"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"temperature":0.7,"topK":40,"topP":0.9,"minP":0.05})", "missing field `type`"},
      {"[]", "missing field `type`"},
      {R"({"type":"Temperature","topP":0.9})", "missing field `temperature`"},
      {R"({"type":"Temperature","temperature":1,"topK":1,"topP":1})", "missing field `minP`"},
      {R"({"temperature":0.5,"topK":40,"topP":0.5,"minP":0.25,"type":"Temperature"})",
       R"({"type":"Temperature","temperature":0.5,"topK":40,"topP":0.5,"minP":0.25})"},
      {R"({"type":"Temperature","temperature":1,"topK":-1,"topP":1,"minP":0,"seed":4294967295})",
       R"({"type":"Temperature","temperature":1.0,"topK":-1,"topP":1.0,"minP":0.0,"seed":4294967295})"},
      {R"({"type":"Temperature","temperature":1,"topK":40.0,"topP":1,"minP":0})",
       "invalid type: floating point `40.0`, expected i32"},
      {R"({"type":"Temperature","temperature":1,"topK":2147483648,"topP":1,"minP":0})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"type":"Temperature","temperature":1,"topK":1,"topP":1,"minP":0,"seed":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"Temperature","temperature":"hot","topK":1,"topP":1,"minP":0})",
       "invalid type: string \"hot\", expected f32"},
      {R"({"type":"MirostatV2","tau":5,"eta":0.5,"top_k":3,"seed":null})", R"({"type":"MirostatV2","tau":5.0,"eta":0.5})"},
      {R"({"type":"MirostatV2","eta":0.1})", "missing field `tau`"},
      {R"(["MirostatV2",5.0,0.5])", R"({"type":"MirostatV2","tau":5.0,"eta":0.5})"},
      {R"(["MirostatV2",5.0])",
       "invalid length 1, expected struct variant LocalInferenceSamplingConfig::MirostatV2 with 3 elements"},
      {R"(["Temperature",0.7])",
       "invalid length 1, expected struct variant LocalInferenceSamplingConfig::Temperature with 5 elements"},
      {R"(["Temperature",0.5,40,0.5,0.25,7,8])", "invalid length 6, expected 5 elements in sequence"},
      {"null", "invalid type: null, expected internally tagged enum LocalInferenceSamplingConfig"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum LocalInferenceSamplingConfig"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(sampling(text), expected) << text;
  // Floats are written as the exact double of their 32-bit value, and read back the same.
  const std::string written = json::write(encode_sampling(default_sampling()));
  // 0.8 has no exact 32-bit form; the nearest float widened to a double prints as
  // 0.800000011920929. The default has no seed, so no such key is written.
  EXPECT_EQ(written, R"({"type":"Temperature","temperature":0.800000011920929,"topK":40,"topP":0.949999988079071,)"
                     R"("minP":0.05000000074505806})");
  EXPECT_EQ(sampling(written), written);
}

TEST(LocalInferenceRecords, ChatTemplateTagsAreLowerCase) {
  // Tags are matched case by case, so "Builtin" is unknown although "builtin" is not. Keys that
  // belong to another variant are dropped: "template" beside embedded, "name" beside
  // custom_inline. For ["builtin"] the length is 0, because the tag is not counted.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"embedded","template":"ignored"})", R"({"type":"embedded"})"},
      {R"({"type":"Builtin","name":"chatml"})",
       "unknown variant `Builtin`, expected one of `embedded`, `builtin`, `custom_inline`"},
      {R"({"type":"builtin"})", "missing field `name`"},
      {R"({"name":"chatml","type":"builtin"})", R"({"type":"builtin","name":"chatml"})"},
      {R"({"type":"custom_inline","name":"x","template":"{{m}}"})", R"({"type":"custom_inline","template":"{{m}}"})"},
      {R"(["builtin"])", "invalid length 0, expected struct variant LocalInferenceChatTemplate::Builtin with 1 element"},
      {R"({"type":"builtin","name":3})", "invalid type: integer `3`, expected a string"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(chat_template(text), expected) << text;
}

TEST(LocalInferenceRecords, SettingsTakeTheirDefaultsAndWriteTwelveKeysAtLeast) {
  // Nine keys that the accepted texts below share. The penalties are given as integers on purpose,
  // to show that they are written back as 1.0 and 0.0.
  const std::string required =
      R"("repeatPenalty":1,"repeatLastN":64,"frequencyPenalty":0,"presencePenalty":0,"useMlock":false,)"
      R"("enableThinking":false,"visionCapable":false,"imageTokenEstimate":256,"mmprojSizeBytes":0)";
  auto settings = [](const std::string& text) {
    return read_then_write(text, &decode_model_settings, &encode_model_settings);
  };
  // Nine keys go in and twelve come out: sampling, toolCalling and chatTemplate are filled with
  // their defaults and written out.
  EXPECT_EQ(settings("{" + required + "}"),
            R"({"sampling":{"type":"Temperature","temperature":0.800000011920929,"topK":40,"topP":0.949999988079071,)"
            R"("minP":0.05000000074505806},"repeatPenalty":1.0,"repeatLastN":64,"frequencyPenalty":0.0,)"
            R"("presencePenalty":0.0,"useMlock":false,"toolCalling":"auto","chatTemplate":{"type":"embedded"},)"
            R"("enableThinking":false,"visionCapable":false,"imageTokenEstimate":256,"mmprojSizeBytes":0})");
  // Output follows the record's order, not the input's: backendId is given after toolCalling but
  // written first, and nThreads lands behind useMlock. A null nBatch counts as absent and leaves
  // no key, while nThreads accepts -1.
  EXPECT_EQ(settings(R"({"nThreads":-1,"nBatch":null,"toolCalling":"force_native","backendId":"cpu",)" + required + "}"),
            R"({"backendId":"cpu","sampling":{"type":"Temperature","temperature":0.800000011920929,"topK":40,)"
            R"("topP":0.949999988079071,"minP":0.05000000074505806},"repeatPenalty":1.0,"repeatLastN":64,)"
            R"("frequencyPenalty":0.0,"presencePenalty":0.0,"useMlock":false,"nThreads":-1,"toolCalling":"force_native",)"
            R"("chatTemplate":{"type":"embedded"},"enableThinking":false,"visionCapable":false,"imageTokenEstimate":256,)"
            R"("mmprojSizeBytes":0})");
  // Messages from the nested sampling and chat template readers come through unchanged. Null is
  // refused for sampling and toolCalling even though leaving them out is fine, so null and absent
  // are the same for some keys but not for these. The faulty key stands before the shared nine,
  // which are valid, so it alone decides the message.
  const std::pair<std::string, const char*> refused[] = {
      {"{}", "missing field `repeatPenalty`"},
      {R"({"repeatLastN":1,"frequencyPenalty":0,"presencePenalty":0,"enableThinking":false,"visionCapable":false,)"
       R"("imageTokenEstimate":1,"mmprojSizeBytes":0})",
       "missing field `repeatPenalty`"},
      {R"({"sampling":{"type":"greedy"},)" + required + "}",
       "unknown variant `greedy`, expected one of `Greedy`, `Temperature`, `MirostatV2`"},
      {R"({"chatTemplate":{"type":"Embedded"},)" + required + "}",
       "unknown variant `Embedded`, expected one of `embedded`, `builtin`, `custom_inline`"},
      {R"({"sampling":null,)" + required + "}",
       "invalid type: null, expected internally tagged enum LocalInferenceSamplingConfig"},
      {R"({"toolCalling":"FORCE_NATIVE",)" + required + "}",
       "unknown variant `FORCE_NATIVE`, expected one of `auto`, `force_native`, `force_emulated`"},
      {R"({"toolCalling":null,)" + required + "}", "invalid type: null, expected string or map"},
      {R"({"nGpuLayers":-1,)" + required + "}", "invalid value: integer `-1`, expected u32"},
      {R"({"contextSize":4096.0,)" + required + "}", "invalid type: floating point `4096.0`, expected u32"},
  };
  for (const auto& [text, expected] : refused) EXPECT_EQ(settings(text), expected) << text;
}

TEST(LocalInferenceRecords, ResultRecordsLeaveOutWhatIsAbsent) {
  // 12.5 is exact in 32 bits, so its text shows no widening digits. The three empty optionals
  // leave no keys behind.
  LocalModelStatus downloading{LocalModelState::Downloading, 12.5F, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(json::write(encode_model_status(downloading)), R"({"state":"Downloading","progressPercent":12.5})");
  // Without a download the answer is an empty object, not one with a null "progress".
  EXPECT_EQ(json::write(encode_local_download_progress(std::nullopt)), "{}");
  // The two empty optionals vanish, but taskExited is written even when false, because a plain
  // bool has no absent state.
  LocalInferenceDownloadProgress progress{"m", "downloading", 5, 10, 50.0F, 100, std::nullopt, std::nullopt, false};
  EXPECT_EQ(json::write(encode_local_download_progress(progress)),
            R"({"progress":{"modelId":"m","status":"downloading","bytesDownloaded":5,"totalBytes":10,)"
            R"("progressPercent":50.0,"speedBps":100,"taskExited":false}})");
  LocalModelEntry entry;
  entry.id = "org/m:Q4";
  entry.mmproj_status = LocalModelStatus{};
  const Json list = encode_local_models_list({entry});
  std::vector<std::string> keys;
  // The keys are gathered in the order they are iterated, so the comparison fails on a reordered
  // key as well as on a missing or extra one. mmprojStatus appears because it was set above.
  for (const auto& [key, _] : list["models"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "repoId", "filename", "quantization", "sizeBytes", "status",
                                            "recommended", "isLoaded", "settings", "visionCapable", "mmprojStatus"}));
  EXPECT_EQ(json::write(list["models"][0]["mmprojStatus"]), R"({"state":"NotDownloaded"})");
  ModelVariantEntry variant;
  variant.variant_id = "v";
  variant.quality_rank = 3;
  variant.unsupported_reason = "too large";
  // Plain strings left at their default are written as "", whereas the empty optional passed as
  // the second argument leaves no key. The empty list of downloaded variants stays as [].
  EXPECT_EQ(json::write(encode_repo_variants({variant}, std::nullopt, 8, {"Q4"}, {})),
            R"({"variants":[{"variantId":"v","label":"","backendId":"","format":"","modelId":"","downloadId":"",)"
            R"("sizeBytes":0,"description":"","qualityRank":3,"sharded":false,"supported":false,)"
            R"("unsupportedReason":"too large"}],"availableMemoryBytes":8,"downloadedQuants":["Q4"],)"
            R"("downloadedVariants":[]})");
  // JSON has no infinity, so the percentage becomes null. Its key stays, unlike that of an absent
  // value, which is dropped altogether.
  LocalModelStatus infinite{LocalModelState::Downloading, std::numeric_limits<float>::infinity(), 1, 2, 3};
  EXPECT_EQ(json::write(encode_model_status(infinite)),
            R"({"state":"Downloading","progressPercent":null,"bytesDownloaded":1,"totalBytes":2,"speedBps":3})");
}

}  // namespace
}  // namespace tovan::acp_methods::local_inference
