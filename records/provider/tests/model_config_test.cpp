/*
 * Pins how a ModelConfig goes to and from JSON and how its getters read the loosely typed
 * request_params object. Most tests start from for_model, change the config through fields or
 * with_ builders, and compare compact JSON text, so key order counts as well as values. The
 * getters answer an empty optional for a value of the wrong type, which is why the tests keep
 * "absent" apart from false or zero.
 */
#include "tovan/provider/model_config.hpp"

#include <gtest/gtest.h>

namespace tovan::provider {
namespace {

TEST(ModelConfig, JsonFormWritesFiveKeysWhenBare) {
  ModelConfig c = ModelConfig::for_model("m");
  EXPECT_EQ(compact(to_json(c)), R"({"model_name":"m","temperature":null,"max_tokens":null,"toolshim":false,"toolshim_model":null})");
  // The float widens to double when written, so 0.7f appears as 0.699999988079071. context_limit
  // is set here yet missing from the expected text, while request_params and reasoning are added
  // only once they hold a value.
  c.temperature = 0.7f;
  c.context_limit = 5;
  c.reasoning = true;
  c.request_params = Json::parse(R"({"b":1})");
  EXPECT_EQ(compact(to_json(c)),
            R"({"model_name":"m","temperature":0.699999988079071,"max_tokens":null,"toolshim":false,"toolshim_model":null,"request_params":{"b":1},"reasoning":true})");
  // Reading is looser than writing: temperature, max_tokens and toolshim_model may be missing, and
  // context_limit is accepted although to_json leaves it out. toolshim has no such default, so
  // leaving it out is an error.
  auto back = model_config_from_json(Json::parse(R"({"model_name":"m","toolshim":true,"context_limit":9})"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->context_limit, 9u);
  EXPECT_EQ(model_config_from_json(Json::parse(R"({"model_name":"m"})")).error(), "missing field `toolshim`");
}

TEST(ModelConfig, RequestParams) {
  auto c = ModelConfig::for_model("m").with_cache_ttl("1h");
  EXPECT_EQ(compact(*c.request_params), R"({"cache_ttl":"1h"})");
  // big is 2147483648, one more than a 32-bit signed integer can hold, so its getter must answer
  // nothing instead of wrapping. f must not be cut down to 1024.
  c.request_params = Json::parse(R"({"cache_ttl":"5m","thinking_effort":"HIGH","n":1024,"f":1024.5,"big":2147483648})");
  // Setting a key that already exists replaces its value in place: cache_ttl stays first and its
  // neighbours are untouched.
  c = std::move(c).with_cache_ttl("1h");
  EXPECT_EQ(compact(*c.request_params), R"({"cache_ttl":"1h","thinking_effort":"HIGH","n":1024,"f":1024.5,"big":2147483648})");
  EXPECT_EQ(c.thinking_effort(), ThinkingEffort::High);
  EXPECT_EQ(c.request_param_i32("n"), 1024);
  EXPECT_FALSE(c.request_param_i32("f"));
  EXPECT_FALSE(c.request_param_i32("big"));
  EXPECT_FALSE(c.request_param_i32("cache_ttl"));
  for (const char* w : {"extreme", "3", "null"}) {
    // The bare word extreme is not valid JSON, so it is quoted before parsing; 3 and null parse as
    // a number and a null. All three must read as no effort, not as an error.
    c.request_params = Json{{"thinking_effort", Json::parse(w[0] == 'e' ? "\"extreme\"" : w)}};
    EXPECT_FALSE(c.thinking_effort()) << w;
  }
  EXPECT_EQ(parse_thinking_effort("XHIGH"), ThinkingEffort::Max);
  EXPECT_EQ(parse_thinking_effort("Disabled"), ThinkingEffort::Off);
  // Case is folded but blanks are not trimmed, and the message quotes the text with its leading
  // space.
  EXPECT_EQ(parse_thinking_effort(" low").error(), "unknown thinking effort: ' low'");
  EXPECT_FALSE(ModelConfig::for_model("m").thinking_effort());
}

TEST(ModelConfig, ThinkingDefaultsAndInheritance) {
  auto with = [](const char* params) {
    ModelConfig c = ModelConfig::for_model("m");
    if (params != nullptr) c.request_params = Json::parse(params);
    return c;
  };
  EXPECT_EQ(compact(*with(nullptr).with_default_thinking_effort(ThinkingEffort::High).request_params),
            R"({"thinking_effort":"high"})");
  EXPECT_EQ(compact(*with(R"({"thinking_effort":"low"})").with_default_thinking_effort(ThinkingEffort::High).request_params),
            R"({"thinking_effort":"low"})");
  // A thinking_effort that is not a string counts as absent, so the default replaces the 3,
  // whereas the valid "low" above is kept.
  EXPECT_EQ(compact(*with(R"({"thinking_effort":3})").with_default_thinking_effort(ThinkingEffort::High).request_params),
            R"({"thinking_effort":"high"})");
  EXPECT_FALSE(with(nullptr).with_default_thinking_effort(std::nullopt).request_params);

  const ModelConfig source = with(R"({"thinking_effort":"high","budget_tokens":8000,"cache_ttl":"1h"})");
  // The target's own "low" wins over the source's "high", and the missing budget_tokens is filled
  // in. cache_ttl is not a thinking parameter, so it stays behind.
  ModelConfig target = with(R"({"thinking_effort":"low"})").inherit_thinking_params(&source, std::nullopt);
  EXPECT_EQ(compact(*target.request_params), R"({"thinking_effort":"low","budget_tokens":8000})");
  // The second argument outranks even the target's own value: "low" becomes "max", while the
  // budget of 8000 from the first call remains.
  target = std::move(target).inherit_thinking_params(&source, Json::parse(R"({"thinking_effort":"max"})"));
  EXPECT_EQ(compact(*target.request_params), R"({"thinking_effort":"max","budget_tokens":8000})");
  EXPECT_EQ(compact(*with(nullptr).inherit_thinking_params(nullptr, Json::parse(R"({"a":1})")).request_params),
            R"({"a":1})");

  // This default only rewrites a text value that is already there: "1h" becomes "5m", the number 7
  // is left alone, and an empty object gains no key.
  EXPECT_EQ(with(R"({"cache_ttl":"1h"})").with_default_cache_ttl().request_param_str("cache_ttl"), "5m");
  EXPECT_EQ(compact(*with(R"({"cache_ttl":7})").with_default_cache_ttl().request_params), R"({"cache_ttl":7})");
  EXPECT_FALSE(with(R"({})").with_default_cache_ttl().request_param_str("cache_ttl"));
  EXPECT_EQ(with(nullptr).with_toolshim_model("shim").toolshim_model, "shim");
}

// A boolean reads only from a JSON boolean; a flag also from the text "true" or "false".
TEST(ModelConfig, BooleanParamsAndFlags) {
  auto c = ModelConfig::for_model("m");
  c.request_params = Json::parse(R"({"a":true,"b":"false","c":"yes","d":1,"e":false,"f":"true"})");
  struct Row {
    const char* key;
    std::optional<bool> as_bool;
    std::optional<bool> as_flag;
  };
  for (const Row& row : {Row{"a", true, true}, Row{"b", std::nullopt, false}, Row{"c", std::nullopt, std::nullopt},
                         Row{"d", std::nullopt, std::nullopt}, Row{"e", false, false}, Row{"f", std::nullopt, true},
                         Row{"missing", std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(c.request_param_bool(row.key), row.as_bool);
    EXPECT_EQ(c.request_param_flag(row.key), row.as_flag);
  }
  EXPECT_FALSE(ModelConfig::for_model("m").request_param_bool("a"));
}

}  // namespace
}  // namespace tovan::provider
