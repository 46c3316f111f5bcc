/*
 * Checks the rules a decoded recipe must keep: parameters that match the template variables, a
 * usable JSON schema, sensible retry numbers, some instructions or prompt, and no hidden
 * characters. The single checks are tried alone first and then through validate_recipe, which
 * takes the recipe and its variables and returns the first failure. Where an input breaks several
 * rules, the expected message also fixes the order in which they are tested.
 */
#include "tovan/recipe/recipe_checks.hpp"

#include <gtest/gtest.h>

#include "tovan/recipe/recipe_decode.hpp"

namespace tovan::recipe {
namespace {

// The defaults give a required string parameter without a default value, so a case states only
// what it is about.
RecipeParameter param(std::string key, RecipeParameterInputType type = RecipeParameterInputType::string,
                      RecipeParameterRequirement req = RecipeParameterRequirement::required,
                      std::optional<std::string> def = std::nullopt) {
  return RecipeParameter{std::move(key), type, req, "d", std::move(def), std::nullopt};
}

std::string message(const tovan::Result<void>& r) { return r ? std::string() : r.error().message(); }

TEST(RecipeChecks, ParametersAgainstVariables) {
  using T = RecipeParameterInputType;
  using R = RecipeParameterRequirement;
  struct Case {
    std::vector<RecipeParameter> params;
    std::set<std::string> vars;
    std::string_view message;
  };
  // The name recipe_dir needs no definition, and defining it is an error even when it is used.
  // File defaults are refused before names are compared, so the unknown zz goes unreported, and an
  // empty default counts as one. In a, b, a, b the first repeat, at 2, is the one reported. Of
  // name, date and recipe_dir only date lacks a definition, hence the count of 1. The variables
  // TRUE and NULL are met by the keys true and null, but the key Null does not match NULL.
  const Case cases[] = {
      {{}, {}, ""},
      {{}, {"recipe_dir"}, ""},
      {{param("recipe_dir")}, {"recipe_dir"}, "unnecessary parameter definitions at parameters[0]"},
      {{param("a", T::file, R::required, "x"), param("b"), param("c", T::file, R::optional, "")},
       {"zz"},
       "file parameters cannot have default values at parameters[0], parameters[2]"},
      {{param("a", T::file, R::optional)}, {"a"}, "optional parameters require default values at parameters[0]"},
      {{param("a", T::string, R::optional, "d"), param("b")}, {"a", "b"}, ""},
      {{param("a"), param("b"), param("a"), param("b")}, {"a", "b"}, "duplicate parameter definition at parameters[2]"},
      {{param("name")}, {"name", "date", "recipe_dir"}, "missing parameter definitions for 1 template variables"},
      {{param("name"), param("extra")}, {"name"}, "unnecessary parameter definitions at parameters[1]"},
      {{param("true"), param("null")}, {"TRUE", "NULL"}, ""},
      {{param("Null")}, {"NULL"}, "missing parameter definitions for 1 template variables"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message(validate_parameters(c.params, c.vars)), c.message) << c.message;
  }
  // An absent parameter list is treated like an empty one.
  EXPECT_EQ(message(validate_parameters(std::nullopt, {"x"})), "missing parameter definitions for 1 template variables");
}

TEST(RecipeChecks, SchemaRetryAndContent) {
  auto schema = [](std::string_view text) { return message(validate_json_schema(json::parse(text).value())); };
  EXPECT_EQ(schema(R"({"type":"object"})"), "");
  EXPECT_EQ(schema("{}"), "Empty JSON schema is not allowed");
  EXPECT_EQ(schema("[1]"), "JSON schema must be an object");
  EXPECT_EQ(schema(R"("s")"), "JSON schema must be an object");
  const std::string bad = schema(R"({"type":5})");
  EXPECT_TRUE(bad.starts_with("JSON schema validation failed: ")) << bad;
  // The validator's detail is replaced by a fixed text, while the plain messages about shape pass
  // through unchanged.
  EXPECT_EQ(response_schema_error(tovan::Error(bad)), "response.json_schema is invalid");
  EXPECT_EQ(response_schema_error(tovan::Error("JSON schema must be an object")), "JSON schema must be an object");

  // The arguments are the retry count, the timeout of the checks and the timeout of the on-failure
  // command.
  auto retry = [](std::uint32_t max, std::optional<std::uint64_t> t, std::optional<std::uint64_t> ft) {
    return message(validate_retry(RetryConfig{max, {}, std::nullopt, t, ft}));
  };
  // All three are zero, and the retry count is the one reported; the next two lines mend one
  // number at a time.
  EXPECT_EQ(retry(0, 0, 0), "Invalid retry configuration: max_retries must be greater than 0");
  EXPECT_EQ(retry(1, 0, 0), "Invalid retry configuration: timeout_seconds must be greater than 0 if specified");
  EXPECT_EQ(retry(1, 1, 0),
            "Invalid retry configuration: on_failure_timeout_seconds must be greater than 0 if specified");
  // An absent timeout is accepted where a zero is refused.
  EXPECT_EQ(retry(1, std::nullopt, std::nullopt), "");
  EXPECT_EQ(message(validate_retry(std::nullopt)), "");

  Recipe r;
  // Whitespace includes the ideographic space U+3000, so these instructions count as missing.
  r.instructions = " \t\n\u3000";
  EXPECT_EQ(message(validate_recipe(r, {})), "Recipe must specify at least one of `instructions` or `prompt`.");
  r.prompt = "go";
  EXPECT_EQ(message(validate_recipe(r, {})), "");
  r.response = Response{json::parse(R"({"type":5})").value()};
  EXPECT_EQ(message(validate_recipe(r, {})), "response.json_schema is invalid");
  // A response without a schema passes, so the failure below can come from the unused parameter
  // alone.
  r.response = Response{std::nullopt};
  r.parameters = std::vector<RecipeParameter>{param("unused")};
  EXPECT_EQ(message(validate_recipe(r, {})), "unnecessary parameter definitions at parameters[0]");
}

TEST(RecipeChecks, HiddenCharacters) {
  Recipe r;
  EXPECT_FALSE(has_hidden_characters(r));
  // The title and the description are not searched, so a tag character there goes unnoticed.
  r.title = "\U000E0041";
  r.description = "\U000E0041";
  EXPECT_FALSE(has_hidden_characters(r));
  // These two lie just outside the searched range: U+E0080 is one above its end, U+DFFFF one below
  // its start.
  r.instructions = "a\U000E0080b\U000DFFFF";
  EXPECT_FALSE(has_hidden_characters(r));
  // U+E007F is the last character of the range, placed in the last activity to show that the whole
  // list is searched.
  r.activities = std::vector<std::string>{"ok", "last\U000E007F"};
  EXPECT_TRUE(has_hidden_characters(r));
  // Cleared so that the prompt alone decides the last check, with U+E0000, the first character of
  // the range.
  r.activities.reset();
  r.prompt = "x\U000E0000";
  EXPECT_TRUE(has_hidden_characters(r));
}

}  // namespace
}  // namespace tovan::recipe
