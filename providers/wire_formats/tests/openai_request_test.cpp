/*
 * Checks the JSON body that create_request builds, and how the model name alone can change it.
 * config makes a ModelConfig, body turns it into a request with a fixed system text and one user
 * message, and the tests compare either single keys or the whole string. Refused requests, and
 * those with an empty system text or no messages, call create_request directly. The last test
 * covers the name helpers for reasoning families and effort suffixes.
 */
#include <gtest/gtest.h>

#include "tovan/wire_formats/openai.hpp"
#include "tovan/provider/model_names.hpp"

namespace tovan::wire_formats::openai {

using namespace tovan::provider;

namespace {

using conversation::Message;

// Omitted arguments are assigned as empty values, so no temperature or token limit set by
// for_model survives. The effort goes last because with_thinking_effort consumes the config and
// returns the one to keep.
ModelConfig config(std::string name, std::optional<float> temp = {}, std::optional<int> max = {},
                   std::optional<ThinkingEffort> effort = {}) {
  ModelConfig c = ModelConfig::for_model(std::move(name));
  c.temperature = temp;
  c.max_tokens = max;
  if (effort) c = std::move(c).with_thinking_effort(*effort);
  return c;
}

// A refused request is recorded as a failure and yields a null Json, so the calling test goes on.
Json body(const ModelConfig& c, std::vector<ToolDefinition> tools = {}, bool stream = false) {
  auto b = create_request(c, "sys", {Message::user().with_text("hi")}, tools, stream);
  // The streamed part is evaluated only if the check fails, which is when b really holds an error.
  EXPECT_TRUE(b) << b.error();
  return b ? *b : Json();
}

TEST(CreateRequest, ByteExactBodyOfAPlainModel) {
  // The schema is normalised on the way out: the union of string and null shrinks to "string", and
  // the missing "type" and "required" are added. The empty schema of the second tool gains all
  // three keys.
  ToolDefinition shell{"dev__shell", "Run", Json::parse(R"({"properties":{"cmd":{"type":["string","null"]}}})")};
  ToolDefinition bare{"dev__x", std::nullopt, Json::object()};
  ModelConfig c = config("gpt-4o", 0.7f, 1000);
  c.request_params = Json::parse(R"({"user":"u1"})");
  // The float 0.7f is widened to double before printing, which gives 0.699999988079071. Extra
  // request parameters that match no existing key land at the end.
  EXPECT_EQ(compact(body(c, {shell, bare}, true)),
            R"({"model":"gpt-4o","messages":[{"role":"system","content":"sys"},{"role":"user","content":"hi"}],)"
            R"("tools":[{"type":"function","function":{"name":"dev__shell","description":"Run","parameters":)"
            R"({"properties":{"cmd":{"type":"string"}},"type":"object","required":[]}}},)"
            R"({"type":"function","function":{"name":"dev__x","description":null,"parameters":{"type":"object","properties":{},"required":[]}}}],)"
            R"("temperature":0.699999988079071,"max_tokens":1000,"stream":true,"stream_options":{"include_usage":true},"user":"u1"})");
}

TEST(CreateRequest, ReasoningModels) {
  // The suffix is cut from the name and becomes the effort. Reasoning models also get the
  // developer role and max_completion_tokens, and lose the temperature even though 0.5 is set.
  auto b = body(config("gpt-5-high", 0.5f, 4096));
  EXPECT_EQ(b["model"], "gpt-5");
  EXPECT_EQ(b["reasoning_effort"], "high");
  EXPECT_EQ(b["messages"][0]["role"], "developer");
  EXPECT_EQ(b["max_completion_tokens"], 4096);
  EXPECT_FALSE(b.contains("temperature"));
  EXPECT_FALSE(b.contains("max_tokens"));
  // A configured effort wins over the suffix word.
  EXPECT_EQ(body(config("gpt-5-high", {}, {}, ThinkingEffort::Low))["reasoning_effort"], "low");
  // Switching effort off is sent as "none" here, while for the pro model below the key is left out
  // altogether.
  EXPECT_EQ(body(config("gpt-5.6", {}, {}, ThinkingEffort::Off))["reasoning_effort"], "none");
  EXPECT_FALSE(body(config("gpt-5-pro", {}, {}, ThinkingEffort::Off)).contains("reasoning_effort"));
  // Outside the reasoning families a trailing "-high" is part of the name and is not split off.
  auto claude = body(config("claude-sonnet-high", 0.2f));
  EXPECT_EQ(claude["model"], "claude-sonnet-high");
  EXPECT_FALSE(claude.contains("reasoning_effort"));
  EXPECT_EQ(claude["messages"][0]["role"], "system");
}

TEST(CreateRequest, GrokEfforts) {
  struct Case {
    const char* model;
    ThinkingEffort effort;
    const char* word;
  };
  // The same setting maps to different words by model: Off is "none" for grok-4.3 but "low" for
  // grok-4.5, and Medium becomes "high" for grok-3-mini.
  const Case cases[] = {{"grok-4.3", ThinkingEffort::Off, "none"},
                        {"grok-3-mini", ThinkingEffort::Medium, "high"},
                        {"grok-4.5", ThinkingEffort::Off, "low"},
                        {"grok-4.5-fast", ThinkingEffort::Max, "high"}};
  for (const auto& c : cases) {
    auto b = body(config(c.model, 0.3f, {}, c.effort));
    EXPECT_EQ(b["reasoning_effort"], c.word) << c.model;
    EXPECT_FALSE(b.contains("temperature")) << c.model;
  }
  // This model gets no effort key even when one is configured, and so keeps its temperature.
  auto grok4 = body(config("grok-4", 0.3f, {}, ThinkingEffort::High));
  EXPECT_FALSE(grok4.contains("reasoning_effort"));
  EXPECT_TRUE(grok4.contains("temperature"));
  EXPECT_FALSE(body(config("grok-4.3", 0.3f)).contains("reasoning_effort"));
}

TEST(CreateRequest, Refusals) {
  auto o1 = create_request(config("o1-mini-2024-09-12"), "", {}, {}, false);
  ASSERT_FALSE(o1);
  EXPECT_EQ(o1.error(),
            "o1-mini model is not currently supported since tovan uses tool calling and o1-mini does not support it. "
            "Please use o1 or o3 models instead.");
  // The refusal covers the dated name above but is case-sensitive, so the upper-case spelling
  // passes.
  EXPECT_TRUE(create_request(config("O1-MINI"), "", {}, {}, false));
  EXPECT_TRUE(create_request(config("o1"), "", {}, {}, false));
  ToolDefinition t{"dev__shell", std::nullopt, Json::object()};
  auto dup = create_request(config("m"), "", {}, {t, t}, false);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "Duplicate tool name: dev__shell");
  ToolDefinition upper{"Dev__shell", std::nullopt, Json::object()};
  // Tool names are compared exactly; a difference in case makes them distinct.
  EXPECT_TRUE(create_request(config("m"), "", {}, {t, upper}, false));
}

TEST(CreateRequest, RequestParamsMergeInPlace) {
  ModelConfig c = config("gpt-4o", 0.2f);
  // An existing key is replaced where it stands, so temperature becomes 1 without moving, and
  // top_p is appended. The stream, thinking_effort and cache_ttl entries do not reach the body.
  c.request_params = Json::parse(R"({"temperature":1,"top_p":0.9,"stream":false,"thinking_effort":"high","cache_ttl":"5m"})");
  auto b = body(c);
  EXPECT_EQ(compact(b), R"({"model":"gpt-4o","messages":[{"role":"system","content":"sys"},{"role":"user","content":"hi"}],"temperature":1,"top_p":0.9})");
  auto empty = create_request(config("m"), "", {}, {}, false);
  // An empty system text still produces a system message, while empty tools and a false stream
  // flag leave their keys out.
  EXPECT_EQ(compact((*empty)["messages"]), R"([{"role":"system","content":""}])");
  EXPECT_FALSE(empty->contains("tools"));
  EXPECT_FALSE(empty->contains("stream"));
}

TEST(ModelNames, ReasoningFamilyAndSuffix) {
  for (const char* yes : {"o3-mini", "openai/o4", "gpt-5", "gpt-5.1", "azure-gpt-6-pro", "O1"}) {
    EXPECT_TRUE(is_reasoning_model(yes)) << yes;
  }
  // The version must end at a boundary: "gpt-50" is not gpt-5 and "o3x" is not o3.
  for (const char* no : {"gpt-4o", "gpt-50", "o3x", "foo"}) EXPECT_FALSE(is_reasoning_model(no)) << no;
  EXPECT_EQ(split_effort_suffix("gpt-5-HIGH").base, "gpt-5");
  // The effort is returned in lower case whatever the spelling in the name.
  EXPECT_EQ(split_effort_suffix("gpt-5-HIGH").effort, "high");
  EXPECT_EQ(split_effort_suffix("claude-opus-low").base, "claude-opus-low");
  EXPECT_FALSE(split_effort_suffix("gpt-5").effort);
}

}  // namespace
}  // namespace tovan::wire_formats::openai
