/*
 * Checks how a model's thinking_effort parameter is reconciled with the configured level. A
 * recognised level stays exactly as written; an unrecognised value is replaced by the configured
 * level, or removed when none is configured. Models without parameters, or with a provider session
 * state, come back unchanged. The table test drives one Config through the fixture's environment,
 * which is cleared for each row.
 */
#include "tovan/config/thinking_effort_reset.hpp"

#include <gtest/gtest.h>

#include "config_fixture.hpp"

namespace tovan::config::model {
namespace {

using provider::Json;
using provider::ModelConfig;
using testing::ConfigFixture;

class ThinkingEffortReset : public ConfigFixture {};

// Keeps std::nullopt apart from an empty object: the first means no parameters at all, the second
// parameters without entries.
ModelConfig with_params(std::optional<Json> params) {
  auto m = ModelConfig::for_model("m");
  m.request_params = std::move(params);
  return m;
}

TEST_F(ThinkingEffortReset, KeepsEffortLevelsAndReplacesUnknownWords) {
  struct Case {
    const char* params;
    const char* configured;  // TOVAN_THINKING_EFFORT, or null when unset
    const char* expected;
  };
  // Levels match in any letter case but keep their spelling, as "XHigh" shows. A replaced level is
  // expected after the other entries: "turbo" before "cache_ttl" becomes "max" behind it.
  const Case cases[] = {
      {R"({"thinking_effort":"high"})", "low", R"({"thinking_effort":"high"})"},
      // Asking for no thinking is a level of its own, whatever is configured.
      {R"({"thinking_effort":"none"})", "low", R"({"thinking_effort":"none"})"},
      {R"({"thinking_effort":"Off"})", "high", R"({"thinking_effort":"Off"})"},
      {R"({"thinking_effort":"disabled"})", nullptr, R"({"thinking_effort":"disabled"})"},
      {R"({"thinking_effort":"XHigh"})", nullptr, R"({"thinking_effort":"XHigh"})"},
      {R"({"thinking_effort":"turbo"})", nullptr, R"({})"},
      {R"({"thinking_effort":"turbo"})", "low", R"({"thinking_effort":"low"})"},
      {R"({"thinking_effort":3})", "medium", R"({"thinking_effort":"medium"})"},
      {R"({"thinking_effort":null})", nullptr, R"({})"},
      // A configured none is the level off.
      {R"({"thinking_effort":"turbo"})", "none", R"({"thinking_effort":"off"})"},
      {R"({"thinking_effort":"none"})", "none", R"({"thinking_effort":"none"})"},
      {R"({"thinking_effort":"turbo","cache_ttl":"5m"})", nullptr, R"({"cache_ttl":"5m"})"},
      {R"({"thinking_effort":"turbo","cache_ttl":"5m"})", "max",
       R"({"cache_ttl":"5m","thinking_effort":"max"})"},
      // Never adds an effort that was not asked for.
      {R"({})", "high", R"({})"},
      {R"({"cache_ttl":"1h"})", "high", R"({"cache_ttl":"1h"})"},
      {R"({"Thinking_Effort":"turbo"})", "high", R"({"Thinking_Effort":"turbo"})"},
  };
  auto c = make();
  for (const auto& tc : cases) {
    // The Config made above reads this same environment, so without the reset a row with no
    // configured level would inherit the previous row's.
    env = {};
    if (tc.configured) env.set("TOVAN_THINKING_EFFORT", tc.configured);
    auto out = reconcile_thinking_effort(*c, with_params(Json::parse(tc.params)), std::nullopt);
    // Removing the only entry must leave an empty object, not drop the parameters.
    ASSERT_TRUE(out.request_params.has_value()) << tc.params;
    EXPECT_EQ(out.request_params->dump(), tc.expected) << tc.params << " / " << (tc.configured ? tc.configured : "-");
    EXPECT_EQ(out.model_name, "m");
  }
}

TEST_F(ThinkingEffortReset, LeavesModelsAloneWithoutParamsOrWithAProviderSessionState) {
  env.set("TOVAN_THINKING_EFFORT", "high");
  auto c = make();
  EXPECT_EQ(reconcile_thinking_effort(*c, with_params(std::nullopt), std::nullopt), with_params(std::nullopt));
  auto turbo = with_params(Json::parse(R"({"thinking_effort":"turbo"})"));
  EXPECT_EQ(reconcile_thinking_effort(*c, turbo, Json::object()), turbo);
  // What counts is that a session state was passed: a JSON null protects the model too, unlike
  // std::nullopt.
  EXPECT_EQ(reconcile_thinking_effort(*c, turbo, Json(nullptr)), turbo);
  auto none = with_params(Json::parse(R"({"thinking_effort":"none"})"));
  EXPECT_EQ(reconcile_thinking_effort(*c, none, Json::object()), none);
}

}  // namespace
}  // namespace tovan::config::model
