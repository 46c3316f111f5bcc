/*
 * Checks how a model record is built from settings, a name suffix and a catalog of known models.
 * Values already in the record come first, then the settings, and the catalog fills some of what
 * is left. The tests set variables or write the user file, call new_for_provider or one of the
 * steps behind it, and compare the record or the error text. Request parameters are compared as
 * dumped JSON, so their order counts as well.
 */
#include "tovan/provider/model_capabilities.hpp"
#include "tovan/config/model_settings.hpp"

#include <gtest/gtest.h>

#include "config_fixture.hpp"

namespace tovan::config::model {
namespace {

using provider::ModelConfig;
using provider::ThinkingEffort;
using testing::ConfigFixture;

class ModelSettings : public ConfigFixture {
protected:
  // Folds success and failure into one string, so a table row can expect "ok" or an exact message.
  std::string error_of(std::string_view provider, const char* model = "m") {
    auto r = new_for_provider(*make(), provider, model);
    return r ? "ok" : r.error().message();
  }
};

TEST_F(ModelSettings, InvalidSettingsFailWithTheirTexts) {
  struct Case {
    const char* var;
    const char* value;
    const char* error;
  };
  // Zero is a valid temperature but not a valid token limit. 3000000000 is above the i32 maximum
  // of 2147483647, so it fails while decoding, before the greater-than-zero check. "[1, 2]" is
  // parsed first and quoted back as "[1,2]", without the blank. An unusable OPENAI_STORE raises no
  // error.
  const Case cases[] = {
      {"TOVAN_TEMPERATURE", "-0.5", "Value for 'TOVAN_TEMPERATURE' is out of valid range: -0.5"},
      {"TOVAN_TEMPERATURE", "0", "ok"},
      {"TOVAN_TEMPERATURE", "hot",
       "Failed to deserialize value: invalid type: string \"hot\", expected f32"},
      {"TOVAN_MAX_TOKENS", "0", "TOVAN_MAX_TOKENS must be greater than 0"},
      {"TOVAN_MAX_TOKENS", "3000000000",
       "Failed to deserialize value: invalid value: integer `3000000000`, expected i32"},
      {"TOVAN_TOOLSHIM", "2",
       "Invalid value for 'TOVAN_TOOLSHIM': '2' - must be one of: 1, true, yes, on, 0, false, no, off"},
      {"TOVAN_TOOLSHIM", "[1, 2]",
       "Invalid value for 'TOVAN_TOOLSHIM': '[1,2]' - must be one of: 1, true, yes, on, 0, false, no, off"},
      {"TOVAN_TOOLSHIM_OLLAMA_MODEL", "   ",
       "Invalid value for 'TOVAN_TOOLSHIM_OLLAMA_MODEL': '   ' - cannot be empty if set"},
      {"TOVAN_CACHE_TTL", "10m", "TOVAN_CACHE_TTL must be '5m' or '1h', got '10m'"},
      {"OPENAI_STORE", "maybe", "ok"},
  };
  for (const auto& c : cases) {
    // Start from an empty environment, or a bad value from an earlier row could fail first and
    // hide the one under test.
    env = {};
    env.set(c.var, c.value);
    EXPECT_EQ(error_of("openai"), c.error) << c.var << "=" << c.value;
  }
  env = {};
  env.set("TOVAN_TEMPERATURE", "hot");
  auto r = new_for_provider(*make(), "openai", "m");
  // A decoding failure keeps the underlying store error, so callers can test its kind and need not
  // match the text.
  ASSERT_TRUE(r.error().store_error());
  EXPECT_EQ(r.error().store_error()->kind(), ConfigError::Kind::DeserializeError);
}

TEST_F(ModelSettings, SettingsFillTheRecord) {
  // Quoted file values are text, yet '0.7' still yields a float and 'Yes' counts as true whatever
  // its case.
  write(user_file(), "TOVAN_TEMPERATURE: '0.7'\nTOVAN_TOOLSHIM: 'Yes'\n");
  env.set("TOVAN_MAX_TOKENS", "4096").set("TOVAN_CACHE_TTL", " 1H ").set("OPENAI_STORE", "false");
  env.set("TOVAN_TOOLSHIM_OLLAMA_MODEL", "qwen").set("TOVAN_THINKING_EFFORT", "medium");
  auto c = make();
  auto m = new_for_provider(*c, "openai", "gpt");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->temperature, 0.7f);
  EXPECT_TRUE(m->toolshim);
  EXPECT_EQ(m->toolshim_model, "qwen");
  EXPECT_EQ(m->max_tokens, 4096);
  // " 1H " has been trimmed and lowered to "1h".
  EXPECT_EQ(m->request_params->dump(), R"({"thinking_effort":"medium","cache_ttl":"1h","store":false})");

  // OPENAI_STORE is still set, but it does not reach the parameters of another provider.
  auto other = new_for_provider(*c, "openrouter", "gpt");
  EXPECT_FALSE(other->request_params->contains("store"));
}

TEST_F(ModelSettings, ValuesAlreadyInTheRecordWin) {
  env.set("TOVAN_TEMPERATURE", "0.9").set("TOVAN_MAX_TOKENS", "4096");
  // "bogus" would be refused if it were used. The record already holds a cache_ttl, so the setting
  // is not checked and the call succeeds.
  env.set("TOVAN_CACHE_TTL", "bogus").set("TOVAN_THINKING_EFFORT", "high");
  ModelConfig given = ModelConfig::for_model("m");
  given.temperature = 0.2f;
  given.max_tokens = 1000;
  given.request_params = provider::Json{{"cache_ttl", "5m"}, {"thinking_effort", "low"}};
  auto m = apply_config_overrides(*make(), given, "anthropic", true);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->temperature, 0.2f);
  EXPECT_EQ(m->max_tokens, 1000);
  EXPECT_EQ(m->request_params->dump(), R"({"cache_ttl":"5m","thinking_effort":"low"})");

  // Unlike cache_ttl, the token limit is validated even though the record's own 1000 would win.
  env.set("TOVAN_MAX_TOKENS", "0");  // still checked
  EXPECT_EQ(apply_config_overrides(*make(), given, "anthropic", true).error().message(),
            "TOVAN_MAX_TOKENS must be greater than 0");
}

TEST_F(ModelSettings, ThinkingEffortFallsBackToOlderSettings) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> vars;
    std::optional<ThinkingEffort> effort;
  };
  // The settings are tried in turn: TOVAN_THINKING_EFFORT, the CLAUDE pair, then
  // GEMINI3_THINKING_LEVEL. An unknown word such as "extreme" or "nope" passes on to the next one,
  // but "disabled" is an answer: it gives Off and the Gemini "high" is not consulted. Of the
  // Gemini levels shown, "LOW" maps to Low while "medium" yields nothing. XHigh maps to Max.
  const Case cases[] = {
      {{{"TOVAN_THINKING_EFFORT", "XHigh"}}, ThinkingEffort::Max},
      {{{"TOVAN_THINKING_EFFORT", "extreme"}, {"CLAUDE_THINKING_ENABLED", "true"}}, ThinkingEffort::High},
      {{{"CLAUDE_THINKING_TYPE", "Adaptive"}}, ThinkingEffort::High},
      {{{"CLAUDE_THINKING_TYPE", "disabled"}, {"GEMINI3_THINKING_LEVEL", "high"}}, ThinkingEffort::Off},
      {{{"CLAUDE_THINKING_ENABLED", "nope"}, {"GEMINI3_THINKING_LEVEL", "LOW"}}, ThinkingEffort::Low},
      {{{"GEMINI3_THINKING_LEVEL", "medium"}}, std::nullopt},
      {{}, std::nullopt},
  };
  auto c = make();
  for (const auto& tc : cases) {
    // The same configuration object serves all rows, so a lookup has to read the current
    // environment and not a remembered value.
    env = {};
    for (auto [k, v] : tc.vars) env.set(k, v);
    EXPECT_EQ(configured_thinking_effort(*c), tc.effort) << (tc.vars.empty() ? "" : tc.vars[0].second);
  }
  env = {};
  env.set("TOVAN_THINKING_EFFORT", "off");
  auto m = new_for_provider(*c, "p", "m");
  // Off is written as an explicit "off", which keeps it distinct from having no effort set.
  EXPECT_EQ(m->request_params->dump(), R"({"thinking_effort":"off"})");
  // With false as the last argument the effort is not added, and since nothing else sets a
  // parameter, request_params stays absent.
  auto without = apply_config_overrides(*c, ModelConfig::for_model("m"), "p", false);
  EXPECT_FALSE(without->request_params);

  env = {};
  ASSERT_TRUE(store_thinking_effort(*c, ThinkingEffort::High));
  EXPECT_EQ(read(user_file()), "TOVAN_THINKING_EFFORT: high\n");
}

TEST_F(ModelSettings, ToolshimSwitchReadsWordsFromTheFileWithoutTrimming) {
  auto c = make();
  EXPECT_EQ(toolshim_enabled(*c).value(), std::optional<bool>());
  // The quotes keep this a string with a leading blank, and the word match does not trim it.
  write(user_file(), "TOVAN_TOOLSHIM: ' true'\n");
  EXPECT_EQ(toolshim_enabled(*c).error().message(),
            "Invalid value for 'TOVAN_TOOLSHIM': ' true' - must be one of: 1, true, yes, on, 0, "
            "false, no, off");
  env.set("TOVAN_TOOLSHIM", " true");  // the environment reads it as JSON first
  // The file still holds the refused value, so this also shows that the environment is consulted
  // ahead of it.
  EXPECT_EQ(toolshim_enabled(*c).value(), std::optional<bool>(true));
  EXPECT_EQ(parse_bool_setting("OFF"), false);
  EXPECT_EQ(parse_bool_setting("Maybe").error(),
            "Invalid value for 'TOVAN_TOOLSHIM': 'Maybe' - must be one of: 1, true, yes, on, 0, "
            "false, no, off");
}

// Stands in for the model catalog with two known names and notes each lookup, so tests can check
// which names were asked for and in what order. The other queries return nothing.
class FakeCatalog final : public provider::CanonicalCatalog {
public:
  std::optional<std::string> load_error() const override { return std::nullopt; }
  std::optional<std::string> map_to_canonical_model(std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  std::optional<provider::CanonicalModel> lookup_canonical_model(std::string_view provider,
                                                                 std::string_view model) const override {
    // Recorded before the match, so failed lookups are counted too.
    lookups.push_back(std::string(provider) + "/" + std::string(model));
    if (model == "o3") return provider::CanonicalModel{"openai/o3", 200000, 100000, {}, true, true, true, true};
    // Context and output limits are both 1000, the case in which the output limit must not be
    // taken as max_tokens.
    if (model == "wide") return provider::CanonicalModel{"x/wide", 1000, 1000, {}, true, false, true, false};
    return std::nullopt;
  }
  std::optional<provider::CanonicalModel> record(std::string_view) const override { return std::nullopt; }
  // Mutable because the lookup that appends to it is const in the interface.
  mutable std::vector<std::string> lookups;
};

TEST_F(ModelSettings, EffortSuffixMovesIntoTheRequestParameters) {
  struct Case {
    const char* name;
    const char* model;
    const char* params;  // request_params after new_model_config, "" for none
  };
  // The suffix is cut only from some model names and only in lower case: "claude-opus-low" and
  // "o3-HIGH" stay whole. The words are also translated, "xhigh" to "max" and "none" to "off".
  // Only the last part goes, so "gpt-5.1-xhigh" keeps "gpt-5.1".
  const Case cases[] = {
      {"o3-high", "o3", R"({"thinking_effort":"high"})"},
      {"gpt-5.1-xhigh", "gpt-5.1", R"({"thinking_effort":"max"})"},
      {"grok-4.3-none", "grok-4.3", R"({"thinking_effort":"off"})"},
      {"claude-opus-low", "claude-opus-low", ""},
      {"o3-HIGH", "o3-HIGH", ""},
      {"gpt-5", "gpt-5", ""},
  };
  auto c = make();
  for (const auto& tc : cases) {
    auto m = new_model_config(*c, "openai", tc.name);
    ASSERT_TRUE(m) << tc.name;
    EXPECT_EQ(m->model_name, tc.model) << tc.name;
    EXPECT_EQ(m->request_params ? m->request_params->dump() : "", tc.params) << tc.name;
  }
  // For this provider the name is left as given, although the same name is split for openai above.
  EXPECT_EQ(new_model_config(*c, "azure_foundry", "o3-high")->model_name, "o3-high");

  ModelConfig own = ModelConfig::for_model("o3-low");
  // An effort already in the parameters beats the suffix: "low" is removed from the name, but
  // "max" stays.
  own.request_params = provider::Json{{"thinking_effort", "max"}};
  provider::apply_effort_suffix(own);
  EXPECT_EQ(own.model_name, "o3");
  EXPECT_EQ(own.request_params->dump(), R"({"thinking_effort":"max"})");
}

TEST_F(ModelSettings, CatalogFillsWhatIsStillUnknownExceptForAzureFoundry) {
  FakeCatalog catalog;
  auto c = make();
  // The suffix is cut before the catalog has its say, so the record ends up with the name "o3" and
  // that model's data.
  auto m = new_for_provider(*c, "openai", "o3-medium", catalog);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->model_name, "o3");
  EXPECT_EQ(m->max_tokens, 100000);
  EXPECT_EQ(m->reasoning, true);
  EXPECT_EQ(m->supports_vision, true);
  // The catalog gives a context limit of 200000, but it is not copied into the record.
  EXPECT_FALSE(m->context_limit);

  env.set("TOVAN_MAX_TOKENS", "100");  // the setting wins over the catalog
  EXPECT_EQ(new_for_provider(*c, "openai", "o3", catalog)->max_tokens, 100);

  // An output limit equal to the context limit is no maximum; known flags stay.
  ModelConfig wide = ModelConfig::for_model("wide");
  // Only reasoning is set beforehand, so supports_vision is still open and takes the catalog's
  // false.
  wide.reasoning = true;
  wide = with_canonical_limits(std::move(wide), "x", catalog);
  EXPECT_FALSE(wide.max_tokens);
  EXPECT_EQ(wide.reasoning, true);
  EXPECT_EQ(wide.supports_vision, false);

  // A name the catalog knows only without its suffix is looked up twice.
  catalog.lookups.clear();
  auto suffixed = with_canonical_limits(ModelConfig::for_model("o3-high"), "openai", catalog);
  // The full name is tried first, so a model whose real name ends in such a word can still be
  // found. The shortened name is asked for only after that fails.
  EXPECT_EQ(catalog.lookups, (std::vector<std::string>{"openai/o3-high", "openai/o3"}));
  EXPECT_EQ(suffixed.reasoning, true);
  // A miss on every name returns the record unchanged and is not an error.
  EXPECT_EQ(with_canonical_limits(ModelConfig::for_model("unknown"), "openai", catalog),
            ModelConfig::for_model("unknown"));

  catalog.lookups.clear();
  auto azure = new_for_provider(*c, "azure_foundry", "o3-high", catalog);
  EXPECT_EQ(azure->model_name, "o3-high");
  EXPECT_FALSE(azure->reasoning);
  // Unset fields alone could also come from a miss; the empty list proves that the catalog was not
  // asked.
  EXPECT_TRUE(catalog.lookups.empty());
}

}  // namespace
}  // namespace tovan::config::model
