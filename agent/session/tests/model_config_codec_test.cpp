/*
 * Checks the JSON text in which a model configuration is stored, in both directions. Serialised
 * configurations are compared with exact text, which pins key order and the handling of unset
 * fields, and handwritten texts show which input is accepted. The last test goes through
 * read_stored_model_config, which also takes a provider name and a normaliser and lets that name
 * decide whether the normaliser's changes stay.
 */
#include "tovan/session/model_config_codec.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace tovan::session {
namespace {

TEST(ModelConfigCodecTest, WritesTheStoredForm) {
  provider::ModelConfig c = provider::ModelConfig::for_model("gpt-x");
  c.temperature = 0.5f;
  c.context_limit = 128000;
  c.request_params = Json{{"thinking_effort", "low"}};
  c.reasoning = true;
  // Unset max_tokens and toolshim_model are written as null, while request_params and reasoning
  // are left out when unset, as the next test's texts show.
  EXPECT_EQ(serialize_model_config(c),
            R"({"model_name":"gpt-x","temperature":0.5,"max_tokens":null,"toolshim":false,"toolshim_model":null,)"
            R"("request_params":{"thinking_effort":"low"},"reasoning":true})");
  auto back = deserialize_model_config(serialize_model_config(c));
  ASSERT_TRUE(back);
  // The written text has no context_limit, so the value read back lacks it and the original must
  // drop its 128000 before the two can be equal.
  c.context_limit.reset();
  EXPECT_EQ(*back, c);
}

// The temperature is written as its single-precision decimal; a text written earlier in
// the widened form still reads as the same value.
TEST(ModelConfigCodecTest, TemperatureIsWrittenInItsShortestSinglePrecisionForm) {
  // JSON has no NaN, so that temperature is written as null.
  const std::pair<float, const char*> cases[] = {
      {0.7f, "0.7"}, {0.1f, "0.1"}, {1.0f, "1.0"}, {2.5f, "2.5"}, {std::nanf(""), "null"}};
  for (auto [t, text] : cases) {
    provider::ModelConfig c = provider::ModelConfig::for_model("m");
    c.temperature = t;
    EXPECT_EQ(serialize_model_config(c), std::string(R"({"model_name":"m","temperature":)") + text +
                                             R"(,"max_tokens":null,"toolshim":false,"toolshim_model":null})");
  }
  auto widened = deserialize_model_config(R"({"model_name":"m","toolshim":false,"temperature":0.699999988079071})");
  ASSERT_TRUE(widened);
  EXPECT_EQ(widened->temperature, 0.7f);
}

TEST(ModelConfigCodecTest, ReadingRules) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Unknown keys and outer blanks are accepted, but a missing model_name or toolshim, a repeated
  // key or anything after the object is not. 3000000000 fails because it exceeds the 32-bit
  // maximum of 2147483647.
  const std::vector<Case> cases{
      {R"({"model_name":"m","toolshim":false})", true},
      {R"(  {"model_name":"m","toolshim":true,"provider":{"x":[1]}}  )", true},
      {R"({"model_name":"m","toolshim":false,"context_limit":128000})", true},
      {R"(["m", null, 1, 5, false, null])", true},
      {R"({"model_name":"m"})", false},
      {R"({"toolshim":false})", false},
      {R"({"model_name":"m","toolshim":false,"max_tokens":3000000000})", false},
      {R"({"model_name":"m","toolshim":false,"context_limit":-1})", false},
      {R"({"model_name":"m","toolshim":false,"context_limit":1.5})", false},
      {R"({"model_name":"m","toolshim":false},)", false},
      {R"({"model_name":"m","toolshim":false}{})", false},
      {R"({"model_name":"m","model_name":"n","toolshim":false})", false},
      {R"({"model_name":"m","toolshim":"no"})", false},
      {R"(["m", null, 1])", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deserialize_model_config(c.text).has_value(), c.ok) << c.text;
  }
  auto one = deserialize_model_config(R"({"model_name":"m","toolshim":false,"temperature":1})");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->temperature, 1.0f);
  EXPECT_FALSE(one->context_limit);
  // Each operand tests whether the optional holds a value, so a stored reasoning of false would
  // count as set here.
  EXPECT_FALSE(one->max_tokens || one->toolshim_model || one->request_params || one->reasoning);
}

TEST(ModelConfigCodecTest, AzureKeepsNameAndParametersAsStored) {
  // A normaliser that moves an effort suffix into the parameters, as the model code does.
  ModelConfigNormalizer normalize = [](provider::ModelConfig& c) {
    if (c.model_name.ends_with("-high")) {
      // The suffix "-high" has five characters, so "o3-high" with seven is cut to "o3".
      c.model_name.resize(c.model_name.size() - 5);
      c.request_params = Json{{"thinking_effort", "high"}};
    }
  };
  const std::string text = R"({"model_name":"o3-high","toolshim":false})";
  auto ordinary = read_stored_model_config(text, std::string("openai"), normalize);
  ASSERT_TRUE(ordinary);
  EXPECT_EQ(ordinary->model_name, "o3");
  EXPECT_TRUE(ordinary->request_params);
  for (const char* provider : {"azure_foundry"}) {
    auto azure = read_stored_model_config(text, std::string(provider), normalize);
    ASSERT_TRUE(azure);
    EXPECT_EQ(azure->model_name, "o3-high");
    EXPECT_FALSE(azure->request_params);
  }
  // The provider name is compared with case, so this spelling gets the ordinary, normalised
  // reading.
  auto other_case = read_stored_model_config(text, std::string("Azure_Foundry"), normalize);
  EXPECT_EQ(other_case->model_name, "o3");
  // The array form has more values than the second reading takes.
  EXPECT_FALSE(read_stored_model_config(R"(["m", null, 1, 5, false, null])", std::string("azure_foundry")));
}

}  // namespace
}  // namespace tovan::session
