/*
 * Checks how tool calls that arrive in fragments are put together into requests. The calls helper
 * gets its deltas by parsing a real chunk, add_first takes those of the first chunk, merge takes
 * later ones, and build turns the table into requests that the tests compare. Building leaves the
 * table unchanged, so one table can be built several times with different arguments.
 */
#include <gtest/gtest.h>

#include "tovan/wire_formats/openai_stream.hpp"

namespace tovan::wire_formats::openai {

using namespace tovan::provider;

namespace {

using conversation::ToolRequest;

// The JSON must be a valid list of calls: any other outcome makes std::get throw.
std::vector<DeltaToolCall> calls(const char* json) {
  auto o = parse_streaming_chunk(std::string(R"({"choices":[{"delta":{"tool_calls":)") + json + "}}]}");
  return *std::get<StreamingChunk>(o).choices[0].delta.tool_calls;
}

std::vector<ToolRequest> requests(const ToolCallTable& t, std::optional<std::string> sig = {}, bool limit = false,
                                  std::vector<Json> details = {}) {
  std::vector<ToolRequest> out;
  for (auto& c : t.build(sig, limit, details)) out.push_back(std::get<ToolRequest>(c));
  return out;
}

// The pieces "{\"x\":" and "1}" join to {"x":1}. A later id or an empty name does not replace the
// first, and a fragment without an index is lost. Call b came first but has index 1, so it is
// listed second.
TEST(ToolCallTable, AssemblesFragmentsAndOrdersByIndex) {
  ToolCallTable t;
  t.add_first(calls(R"([{"index":1,"id":"b","function":{"name":"g","arguments":""}},)"
                    R"({"index":0,"id":"a","function":{"name":"f","arguments":""}}])"));
  t.merge(calls(R"([{"index":0,"function":{"arguments":"{\"x\":"}}])"));
  t.merge(calls(R"([{"index":0,"id":"ignored","function":{"name":"","arguments":"1}"}},{"function":{"arguments":"lost"}}])"));
  auto r = requests(t);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].id, "a");
  ASSERT_TRUE(r[0].tool_call);
  EXPECT_EQ(r[0].tool_call->name, "f");
  EXPECT_EQ(r[0].tool_call->arguments, Json::parse(R"({"x":1})"));
  EXPECT_EQ(r[0].tool_meta, Json::parse(R"({"tovan.toolCall.providerIndex":0})"));
  EXPECT_EQ(r[1].id, "b");
  // Empty arguments count as an empty object, not as an error.
  EXPECT_EQ(r[1].tool_call->arguments, Json::object());
  EXPECT_FALSE(r[0].metadata);
}

TEST(ToolCallTable, KeysAndStartingRules) {
  ToolCallTable t;
  // Position 2 is the key of a call without an index; calls without id or name are skipped.
  t.add_first(calls(R"([{"id":"x","function":{"arguments":""}},{"index":5,"function":{"name":"n"}},)"
                    R"({"id":"p2","function":{"name":"pos"}}])"));
  // A later fragment can start a call only if it has both id and name, so index 1 stays out and -3
  // gets in. Unlike the id, a non-empty name replaces the earlier one. The negative index sorts
  // first.
  t.merge(calls(R"([{"index":1,"function":{"name":"nameless"}},{"index":-3,"id":"neg","function":{"name":"m"}},)"
                R"({"index":2,"function":{"name":"renamed","arguments":"{}"}}])"));
  auto r = requests(t);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].id, "neg");
  EXPECT_EQ(r[0].tool_meta, Json::parse(R"({"tovan.toolCall.providerIndex":-3})"));
  EXPECT_EQ(r[1].id, "p2");
  EXPECT_EQ(r[1].tool_call->name, "renamed");
}

TEST(ToolCallTable, ArgumentErrors) {
  struct Case {
    const char* args;
    bool limit;
    std::string message;
  };
  // At the output limit even arguments that parse are refused, because a cut answer gives no proof
  // that they are whole.
  const Case cases[] = {
      {"[1,2]", false, "Tool arguments for f (id a) must be a JSON object, got an array. Raw arguments: '[1,2]'"},
      {"null", false, "Tool arguments for f (id a) must be a JSON object, got null. Raw arguments: 'null'"},
      {"{\"ok\":true}", true,
       "Tool arguments for f (id a) were truncated because the model reached its output token limit"},
  };
  for (const auto& c : cases) {
    ToolCallTable t;
    // Building the call as JSON escapes the quotes in the arguments, which pasted text would not.
    Json call = Json::array({{{"id", "a"}, {"function", {{"name", "f"}, {"arguments", c.args}}}}});
    t.add_first(calls(call.dump().c_str()));
    auto r = requests(t, std::nullopt, c.limit);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_FALSE(r[0].tool_call) << c.args;
    EXPECT_EQ(r[0].tool_call.error().code, -32602);
    EXPECT_EQ(r[0].tool_call.error().message, c.message);
    EXPECT_FALSE(r[0].tool_call.error().data);
  }
  ToolCallTable t;
  t.add_first(calls(R"([{"id":"a","function":{"name":"f","arguments":"{\"a\": tru"}}])"));
  auto r = requests(t);
  ASSERT_FALSE(r[0].tool_call);
  // Broken JSON gets the message of tool_arguments_error, so the test asks that function instead
  // of repeating its wording.
  EXPECT_EQ(r[0].tool_call.error().message, *tool_arguments_error("{\"a\": tru"));
}

TEST(ToolCallTable, MetadataFromExtrasSignatureAndReasoningDetails) {
  ToolCallTable t;
  t.add_first(calls(R"([{"index":0,"id":"a","function":{"name":"f"}},{"index":1,"id":"b","function":{"name":"g"},"k":1}])"));
  // Extras merge by key and the later value wins: k goes from 1 to 2, and j is added.
  t.merge(calls(R"([{"index":1,"function":{},"k":2,"j":3},{"index":0,"function":{},"e":true}])"));
  auto plain = requests(t);
  EXPECT_EQ(plain[0].metadata, Json::parse(R"({"e":true})"));
  EXPECT_EQ(plain[1].metadata, Json::parse(R"({"k":2,"j":3})"));
  // The signature goes to each call, but the reasoning details only to the first one.
  auto signed_ = requests(t, "sig", false, {Json::parse(R"({"type":"reasoning.text"})")});
  EXPECT_EQ(signed_[0].metadata,
            Json::parse(R"({"e":true,"thoughtSignature":"sig","reasoning_details":[{"type":"reasoning.text"}]})"));
  EXPECT_EQ(signed_[1].metadata, Json::parse(R"({"k":2,"j":3,"thoughtSignature":"sig"})"));

  ToolCallTable bare;
  bare.add_first(calls(R"([{"id":"a","function":{"name":"f"}}])"));
  EXPECT_EQ(requests(bare, "s")[0].metadata, Json::parse(R"({"thoughtSignature":"s"})"));
  // With no extras, signature or details the metadata is absent, not an empty object.
  EXPECT_FALSE(requests(bare)[0].metadata);
}

}  // namespace
}  // namespace tovan::wire_formats::openai
