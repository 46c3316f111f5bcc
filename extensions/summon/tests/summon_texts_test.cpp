// The delegate call's checks, the background reports' small texts and the parameter
// summary of recipe sources.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include <tovan/json/json.hpp>
#include <tovan/summon/delegate_call.hpp>
#include <tovan/summon/summon_client.hpp>
#include <tovan/summon/summon_sources.hpp>

namespace tovan::summon {
namespace {


TEST(DelegateCall, DecodingAndChecksGiveTheFirstFailure) {
  struct Case {
    const char* arguments;  // nullptr: no argument object
    const char* want;       // "" passes; "decode" fails to decode
  };
  const Case cases[] = {
      {nullptr, "Must provide 'instructions' or 'source' (or both)"},
      {"{}", "Must provide 'instructions' or 'source' (or both)"},
      {R"({"parameters":{}})", "Must provide 'instructions' or 'source' (or both)"},
      {R"({"instructions":"x","parameters":{}})", "'parameters' can only be used with 'source'"},
      {R"({"source":"s","parameters":{}})", ""},
      {R"({"instructions":"x","max_turns":0})", "'max_turns' must be at least 1"},
      {R"({"instructions":"x","max_turns":1,"unknown":3})", ""},
      {R"({"instructions":"x","max_turns":-1})", "decode"},
      {R"({"instructions":"x","max_turns":2.5})", "decode"},
      {R"({"instructions":"x","async":null})", "decode"},
      {R"({"instructions":null,"source":"s"})", ""},
  };
  for (const auto& c : cases) {
    std::optional<Json> arguments;
    if (c.arguments != nullptr) arguments = json::parse(c.arguments).value();
    auto call = DelegateCall::decode(arguments);
    if (std::string_view(c.want) == "decode") {
      EXPECT_FALSE(call) << c.arguments;
      continue;
    }
    ASSERT_TRUE(call) << c.arguments << ": " << call.error().message();
    EXPECT_EQ(call->validate().value_or(""), c.want) << (c.arguments ? c.arguments : "(none)");
  }
  // Arguments of another kind name what was found.
  for (const auto& [text, message] : {std::pair{R"("go")", "invalid type: string \"go\", expected struct DelegateParams"},
                                      std::pair{"[1]", "invalid type: sequence, expected struct DelegateParams"},
                                      std::pair{"7", "invalid type: integer `7`, expected struct DelegateParams"}}) {
    auto wrong = DelegateCall::decode(json::parse(text).value());
    ASSERT_FALSE(wrong) << text;
    EXPECT_EQ(wrong.error().message(), message);
  }
  auto temperature = DelegateCall::decode(json::parse(R"({"instructions":"x","temperature":1})").value());
  ASSERT_TRUE(temperature);
  EXPECT_EQ(temperature->temperature, 1.0f);
}

TEST(DelegateCall, TaskDescriptions) {
  DelegateCall call;
  EXPECT_EQ(call.task_description(), "Unknown task");
  call.instructions = "deploy to staging";
  EXPECT_EQ(call.task_description(), "deploy to staging");
  call.source = "deploy";
  EXPECT_EQ(call.task_description(), "deploy: deploy to staging");
  call.instructions.reset();
  EXPECT_EQ(call.task_description(), "deploy");
}

TEST(BackgroundTexts, AgesAndTaskIds) {
  const std::pair<std::uint64_t, const char*> ages[] = {{0, "0s"},  {9, "0s"},   {59, "50s"},
                                                        {60, "1m"}, {119, "1m"}, {3600, "60m"}};
  for (auto [seconds, want] : ages) EXPECT_EQ(format_age(seconds), want) << seconds;
  for (const char* id : {"20260219_1", "20260219_"}) EXPECT_TRUE(is_task_id(id)) << id;
  for (const char* id : {"20260219", "2026021_1", "20260219_1_2", "abcdefgh_1", ""}) EXPECT_FALSE(is_task_id(id)) << id;
}

TEST(SourceDiscovery, ParametersAreDescribedLineByLine) {
  recipe::RecipeParameter region;
  region.key = "region";
  region.input_type = recipe::RecipeParameterInputType::select;
  region.description = "where";
  region.default_value = "eu";
  region.options = std::vector<std::string>{"eu", "us"};
  recipe::RecipeParameter count;
  count.key = "count";
  count.input_type = recipe::RecipeParameterInputType::number;
  count.requirement = recipe::RecipeParameterRequirement::optional;
  count.description = "how many";
  count.options = std::vector<std::string>{};
  EXPECT_EQ(describe_parameters({region, count}),
            "Parameters:\n  - region (select, required), default: \"eu\", options: [eu, us]: where\n"
            "  - count (number, optional): how many");
  EXPECT_EQ(describe_parameters({}), "Parameters:");
}

}  // namespace
}  // namespace tovan::summon
