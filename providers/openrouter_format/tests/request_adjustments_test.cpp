#include <gtest/gtest.h>

#include "tovan/openrouter_format/request_adjustments.hpp"

namespace tovan::openrouter_format {
namespace {

using conversation::Message;
using provider::ModelConfig;
using provider::ThinkingEffort;

TEST(ApplyReasoning, EffortTable) {
  struct Case {
    const char* model;
    std::optional<ThinkingEffort> effort;
    const char* body;
    const char* out;
    bool off;
  };
  const Case cases[] = {
      {"openai/o3", std::nullopt, R"({"reasoning_effort":"high"})", R"({"reasoning_effort":"high"})", false},
      {"openai/o3", ThinkingEffort::High, R"({"reasoning":{"x":1},"reasoning_effort":"high"})", R"({"reasoning":{"x":1}})", false},
      {"openai/o3", ThinkingEffort::Medium, R"({"reasoning_effort":"medium","a":1})", R"({"a":1,"reasoning":{"effort":"medium"}})", false},
      {"openai/o3", ThinkingEffort::Max, R"({})", R"({"reasoning":{"effort":"xhigh"}})", false},
      {"meta/llama", ThinkingEffort::High, R"({})", R"({})", false},
      {"openai/o3", ThinkingEffort::Off, R"({})", R"({"reasoning":{"enabled":false}})", true},
      {"openai/o3", ThinkingEffort::Off, R"({"reasoning_effort":"low"})", R"({"reasoning":{"effort":"low"}})", false},
      {"meta/llama", ThinkingEffort::Off, R"({"reasoning_effort":"low"})", R"({})", false},
      // Reasoning models outside the OpenAI family: the chat body carries no effort of
      // its own, so the setting is the only way it reaches them.
      {"anthropic/claude-unlisted-9", ThinkingEffort::High, R"({})", R"({"reasoning":{"effort":"high"}})", false},
      {"anthropic/claude-unlisted-9", ThinkingEffort::Off, R"({})", R"({"reasoning":{"enabled":false}})", true},
      {"google/gemini-3-pro-preview", ThinkingEffort::Low, R"({})", R"({"reasoning":{"effort":"low"}})", false},
      {"x-ai/grok-4-fast-non-reasoning", ThinkingEffort::High, R"({})", R"({})", false},
  };
  for (const auto& c : cases) {
    ModelConfig config = ModelConfig::for_model(c.model);
    if (c.effort) config = std::move(config).with_thinking_effort(*c.effort);
    Json body = Json::parse(c.body);
    EXPECT_EQ(apply_reasoning(body, config), c.off) << c.model << " " << c.body;
    EXPECT_EQ(body.dump(), c.out) << c.model << " " << c.body;
  }
  // The settings' own flag wins over the name, either way.
  ModelConfig told_no = ModelConfig::for_model("openai/o3").with_thinking_effort(ThinkingEffort::High);
  told_no.reasoning = false;
  Json body = Json::object();
  EXPECT_FALSE(apply_reasoning(body, told_no));
  EXPECT_EQ(body.dump(), "{}");
  ModelConfig told_yes = ModelConfig::for_model("meta/llama").with_thinking_effort(ThinkingEffort::Medium);
  told_yes.reasoning = true;
  EXPECT_FALSE(apply_reasoning(body, told_yes));
  EXPECT_EQ(body.dump(), R"({"reasoning":{"effort":"medium"}})");
}

TEST(AdjustRequest, SessionKeysTransformsUsageAndCacheMarkers) {
  Json body = Json::parse(
      R"({"model":"anthropic/claude","messages":[{"role":"system","content":"sys"},{"role":"user","content":"hi"}],"usage":5,"user":"x"})");
  adjust_request(body, ModelConfig::for_model("anthropic/claude"), "sess", {});
  EXPECT_EQ(body["user"], "sess");
  EXPECT_EQ(body["session_id"], "sess");
  EXPECT_EQ(body["transforms"], Json::array({"middle-out"}));
  EXPECT_EQ(body["usage"], Json::parse(R"({"include":true})"));
  EXPECT_EQ(body["messages"][1]["content"][0]["cache_control"], Json::parse(R"({"type":"ephemeral"})"));

  Json no_cache = Json::parse(R"({"messages":[{"role":"user","content":"hi"}]})");
  ModelConfig off = ModelConfig::for_model("anthropic/claude").merge_request_params(Json::parse(R"({"disable_prompt_cache":"true"})"));
  adjust_request(no_cache, off, "", {});
  EXPECT_EQ(no_cache["messages"][0]["content"], "hi");
  EXPECT_FALSE(no_cache.contains("user"));
  EXPECT_FALSE(no_cache.contains("session_id"));
}

TEST(RestoreReasoningDetails, FollowsAssistantAnswersByPosition) {
  conversation::CallToolRequestParams p;
  p.name = "t";
  p.arguments = Json::object();
  conversation::ToolRequest with;
  with.id = "a";
  with.tool_call = p;
  with.metadata = Json::parse(R"({"reasoning_details":[{"type":"reasoning.encrypted","data":"x"}]})");
  std::vector<Message> messages{
      Message::user().with_text("q"),
      Message::assistant().with_text("first"),
      Message::assistant().with_content(with),
      Message::assistant().with_text(""),  // no answer content: not counted
  };
  Json body = Json::parse(
      R"({"messages":[{"role":"system","content":"s"},{"role":"assistant","content":"first"},{"role":"assistant","tool_calls":[]},{"role":"assistant","content":"extra"}]})");
  adjust_request(body, ModelConfig::for_model("google/gemini-2.5-pro"), "", messages);
  EXPECT_FALSE(body["messages"][1].contains("reasoning_details"));
  EXPECT_EQ(body["messages"][2]["reasoning_details"], with.metadata->at("reasoning_details"));
  EXPECT_FALSE(body["messages"][3].contains("reasoning_details"));
}

}  // namespace
}  // namespace tovan::openrouter_format
