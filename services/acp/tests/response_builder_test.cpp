// The option records a session offers, built from plain values.
#include <gtest/gtest.h>

#include <tovan/acp/response_builder.hpp>
#include <tovan/json/json.hpp>
#include <tovan/provider_registry/inventory.hpp>
#include <tovan/scoped_env/scoped_env.hpp>

namespace tovan::acp::response_builder {
namespace {

// Builds the option lists for provider, mode, model and thinking effort from hand-made values and
// checks the resulting JSON, without a server or a session. Model choices and mode state are made
// first and passed to the builder of the full list, whose four records are then addressed by
// index, so their order is part of what is checked. Most cases concern the effort, which depends
// on the model, on a requested or configured value and on what an agent offers itself.
Json parse(std::string_view text) { return json::parse(text).value(); }

TEST(ResponseBuilder, AModelTheInventoryLacksComesFirst) {
  std::vector<provider_registry::inventory::InventoryModel> models(2);
  models[0].model_id = "a";
  models[0].name = "A";
  models[1].model_id = "b";
  models[1].name = "B";
  auto listed = build_model_choices("b", models);
  // A current model that the inventory knows is neither moved to the front nor listed twice.
  EXPECT_EQ(listed.choices, (std::vector<std::pair<std::string, std::string>>{{"a", "A"}, {"b", "B"}}));
  auto missing = build_model_choices("z", models);
  EXPECT_EQ(missing.current, "z");
  ASSERT_EQ(missing.choices.size(), 3U);
  // For an unknown model there is no display name to use, so its id serves as both value and name.
  EXPECT_EQ(missing.choices[0], (std::pair<std::string, std::string>{"z", "z"}));
  EXPECT_EQ(build_model_choices("z", {}).choices.size(), 1U);
}

TEST(ResponseBuilder, FourOptionsInOrderWithEffortByModelAndSource) {
  const std::vector<ProviderChoice> providers{{"tovan", "Tovan (Default)"}, {"openai", "OpenAI"}};
  const auto modes = build_mode_state(provider::TovanMode::SmartApprove);
  ModelChoices models{"m", {{"m", "M"}}};

  auto plain = build_config_options(modes, models, provider::ModelConfig::for_model("gpt-4o"), "openai", providers, {});
  ASSERT_EQ(plain.size(), 4U);
  // The raw string needs its own delimiter because the text contains a closing parenthesis
  // followed by a quote, in "Tovan (Default)", which would end a plain raw string.
  EXPECT_EQ(plain[0], parse(R"({"id":"provider","name":"Provider","type":"select","currentValue":"openai",)"
                            R"j("options":[{"value":"tovan","name":"Tovan (Default)"},{"value":"openai","name":"OpenAI"}]})j"));
  EXPECT_EQ(plain[1].at("currentValue"), "smart_approve");
  EXPECT_EQ(plain[1].at("category"), "mode");
  EXPECT_EQ(plain[1].at("options")[3], parse(R"({"value":"chat","name":"chat","description":"Chat only, no tool calls"})"));
  EXPECT_EQ(plain[2].at("options"), parse(R"([{"value":"m","name":"M"}])"));
  // A model without extended thinking still gets the record, with "off" as its only choice, so the
  // list keeps its four entries.
  EXPECT_EQ(plain[3], parse(R"({"id":"thinking_effort","name":"Thinking effort",)"
                            R"("description":"Controls reasoning effort for models that support extended thinking.",)"
                            R"("category":"thought_level","type":"select","currentValue":"off",)"
                            R"("options":[{"value":"off","name":"off"}]})"));

  auto reasoning = provider::ModelConfig::for_model("o3");
  reasoning.reasoning = true;
  reasoning.request_params = parse(R"({"thinking_effort":"high"})");
  auto thinking = build_config_options(modes, models, reasoning, "openai", providers, {});
  EXPECT_EQ(thinking[3].at("currentValue"), "high");
  EXPECT_EQ(thinking[3].at("options").size(), 5U);

  // The same reasoning model and requested "high" are used again, but a source that says the agent
  // has no such option outweighs them and cuts the five choices to one.
  ThinkingEffortSource none;
  none.kind = ThinkingEffortSource::Kind::NoAgentOption;
  EXPECT_EQ(build_config_options(modes, models, reasoning, "openai", providers, none)[3].at("options").size(), 1U);

  // The agent's own values replace the standard ones altogether. The "high" still requested in the
  // configuration matches neither "quick" nor "deep", so the agent's current value stays.
  ThinkingEffortSource own;
  own.kind = ThinkingEffortSource::Kind::AgentOption;
  own.option.values = {{"quick", "Quick"}, {"deep", "Deep"}};
  own.option.current = "deep";
  auto agent = build_config_options(modes, models, reasoning, "openai", providers, own);
  EXPECT_EQ(agent[3].at("currentValue"), "deep");
  EXPECT_EQ(agent[3].at("options"), parse(R"([{"value":"quick","name":"Quick"},{"value":"deep","name":"Deep"}])"));
}

TEST(ResponseBuilder, AnAgentsEffortIsTheOneItsProviderWouldAskFor) {
  // Values of the agent's own spelling; the settings' word is matched ignoring case and
  // through the agent provider's aliases, and the configured effort comes next.
  ThinkingEffortSource own;
  own.kind = ThinkingEffortSource::Kind::AgentOption;
  own.option.values = {{"default", "Default"}, {"Low", "Low"}, {"High", "High"}, {"XHigh", "Extra high"}};
  own.option.current = "Low";
  const auto modes = build_mode_state(provider::TovanMode::Auto);
  const ModelChoices models{"m", {{"m", "M"}}};
  struct Case {
    std::optional<std::string> requested;
    const char* configured;
    std::string current;
  };
  // A request that matches wins, so "max" gives "XHigh" and "off" gives "default". The unmatched
  // "bogus" falls through to the configured "high", and with nothing configured the agent's
  // current "Low" remains.
  const std::vector<Case> cases = {
      {"high", nullptr, "High"},
      {"max", nullptr, "XHigh"},
      {"off", nullptr, "default"},
      {"bogus", "high", "High"},
      {"bogus", nullptr, "Low"},
      {std::nullopt, "max", "XHigh"},
      {std::nullopt, nullptr, "Low"},
  };
  for (const auto& c : cases) {
    // The variable is set anew in each round and released at its end, so one case's configured
    // effort does not reach the next.
    tovan::scoped_env::ScopedEnv effort("TOVAN_THINKING_EFFORT", c.configured);
    auto config = provider::ModelConfig::for_model("m");
    // Without a request the parameters are left untouched, which differs from requesting an
    // unknown word even where both end at the same value.
    if (c.requested) config.request_params = Json{{"thinking_effort", *c.requested}};
    auto options = build_config_options(modes, models, config, "claude-acp", {}, own);
    EXPECT_EQ(options[3].at("currentValue"), c.current) << c.requested.value_or("-") << " / " << (c.configured ? c.configured : "-");
  }
}

}  // namespace
}  // namespace tovan::acp::response_builder
