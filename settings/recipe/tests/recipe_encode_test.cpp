/*
 * Pins the exact JSON text a Recipe turns into, so key order, omitted keys and nulls are all part
 * of what must not change by accident. Recipes are built by hand or read with recipe_from_json,
 * written out in plain, pretty, link or transfer form, and compared as text. Two tests also feed
 * the output back through the decoders, which ties the writing and reading sides together.
 */
#include "tovan/recipe/recipe_encode.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "tovan/recipe/recipe_decode.hpp"
#include "tovan/recipe/recipe_display.hpp"

namespace tovan::recipe {
namespace {

TEST(RecipeEncode, KeyOrderAndOmissions) {
  Recipe r;
  r.title = "T";
  r.description = "D";
  r.instructions = "i";
  EXPECT_EQ(serialize(r), R"({"version":"1.0.0","title":"T","description":"D","instructions":"i"})");

  r.extensions.emplace();
  r.extensions->push_back(extension::StdioExtension{"s", "", "run", {}, {}, {}, {}, {}, {}, {}});
  // Here an unset option and a value JSON cannot hold part ways: the two empty optionals drop
  // their keys, while NaN keeps its key and becomes null. A set zero is still written.
  r.settings = Settings{std::nullopt, std::nullopt, NAN, 0};
  r.activities.emplace();
  r.author = Author{};
  r.parameters = std::vector<RecipeParameter>{
      {"k", RecipeParameterInputType::select, RecipeParameterRequirement::user_prompt, "d", "x", std::vector<std::string>{"x"}}};
  r.response = Response{};
  // The two empty optionals differ here: `values` is written as null, but the trailing one leaves
  // no key at all.
  r.sub_recipes = std::vector<SubRecipe>{{"a", "b.yaml", std::nullopt, false, std::nullopt}};
  r.retry = RetryConfig{0, {{"exit 0"}}, std::nullopt, 5, std::nullopt};
  EXPECT_EQ(serialize(r),
            R"({"version":"1.0.0","title":"T","description":"D","instructions":"i",)"
            R"("extensions":[{"type":"stdio","name":"s","description":"","cmd":"run","args":[],"envs":{},"env_keys":[],"timeout":null,"cwd":null,"bundled":null}],)"
            R"("settings":{"temperature":null,"max_turns":0},"activities":[],"author":{},)"
            R"("parameters":[{"key":"k","input_type":"select","requirement":"user_prompt","description":"d","default":"x","options":["x"]}],)"
            R"("response":{},"sub_recipes":[{"name":"a","path":"b.yaml","values":null,"sequential_when_repeated":false}],)"
            R"("retry":{"max_retries":0,"checks":[{"type":"Shell","command":"exit 0"}],"timeout_seconds":5}})");
}

TEST(RecipeEncode, ReadsBackAndLinks) {
  auto r = recipe_from_json(
      R"({"title":"T","description":"D","prompt":"p","settings":{"temperature":0.7},)"
      R"("response":{"json_schema":{"type":"object","b":1,"a":2}},)"
      R"("sub_recipes":[{"name":"a","path":"b","values":{"n":"1"},"description":"x"}]})");
  ASSERT_TRUE(r);
  const std::string text = serialize(*r);
  // The temperature is held in single precision, yet this form must print the short 0.7 and not
  // the widened 0.699999988079071 that the transfer form gives.
  EXPECT_NE(text.find(R"("temperature":0.7)"), std::string::npos) << text;
  // `b` stays ahead of `a`, so a schema's keys keep their given order and are not sorted.
  EXPECT_NE(text.find(R"({"type":"object","b":1,"a":2})"), std::string::npos) << text;
  auto back = recipe_from_json(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, *r);
  auto pretty = recipe_from_json(serialize_pretty(*r));
  ASSERT_TRUE(pretty);
  EXPECT_EQ(*pretty, *r);
  EXPECT_NE(serialize_pretty(*r).find("\n  \"title\": \"T\""), std::string::npos);

  Recipe tiny;
  tiny.title = "T";
  tiny.description = "??";  // standard Base64 of this text holds "/" and "=" padding
  const std::string link = encode_recipe_link(tiny);
  EXPECT_EQ(link.find_first_of("+/="), std::string::npos);
  EXPECT_EQ(link, "eyJ2ZXJzaW9uIjoiMS4wLjAiLCJ0aXRsZSI6IlQiLCJkZXNjcmlwdGlvbiI6Ij8_In0");
}

TEST(RecipeEncode, TransferFormValue) {
  auto r = recipe_from_json(
      R"({"title":"T","description":"D","settings":{"temperature":0.7},"extensions":[{"type":"stdio","name":"s","cmd":"c","args":[]}],)"
      R"("sub_recipes":[{"name":"a","path":"b"}],"retry":{"max_retries":1,"checks":[{"type":"Shell","command":"x"}]}})");
  ASSERT_TRUE(r);
  const Json v = recipe_to_dto_value(*r);
  // Unlike serialize, this form drops empty args, envs and env_keys and the null fields, and
  // writes the check type as "shell". An empty description still stays.
  EXPECT_EQ(json::write(v),
            R"({"version":"1.0.0","title":"T","description":"D","extensions":[{"type":"stdio","name":"s","description":"","cmd":"c"}],)"
            R"("settings":{"temperature":0.699999988079071},"sub_recipes":[{"name":"a","path":"b","sequential_when_repeated":false}],)"
            R"("retry":{"max_retries":1,"checks":[{"type":"shell","command":"x"}]}})");
  // What clients get, they can send back.
  Json params = Json::object();
  params["recipe"] = v;
  auto back = decode_save_recipe_request(params);
  ASSERT_TRUE(back) << back.error();
  // Equality holds only if the decoder takes lower-case "shell" as well as "Shell", and reads
  // left-out lists as empty ones.
  EXPECT_EQ(back->recipe.retry, r->retry);
  EXPECT_EQ(back->recipe.extensions, r->extensions);
}

TEST(RecipeEncode, ParameterKindsDisplayAsTheirRecipeWords) {
  using T = RecipeParameterInputType;
  using R = RecipeParameterRequirement;
  std::string all;
  // The enumerators are listed by hand, so a new one is not covered until it is added here and to
  // the expected words.
  for (T t : {T::string, T::number, T::boolean, T::date, T::file, T::select}) all += fmt::format("{} ", t);
  for (R r : {R::required, R::optional, R::user_prompt}) all += fmt::format("{} ", r);
  EXPECT_EQ(all, "string number boolean date file select required optional user_prompt ");
}

}  // namespace
}  // namespace tovan::recipe
