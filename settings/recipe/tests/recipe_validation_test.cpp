// The command line's recipe checks: each rule's message, which rule wins, and the
// template steps that feed them.
#include "tovan/recipe/recipe_validation.hpp"

#include <gtest/gtest.h>

#include "tovan/recipe/recipe_decode.hpp"

namespace tovan::recipe {
namespace {

// Called with a key alone, this gives a required string without a default, which breaks none of
// the parameter rules; each test passes just the parts its rule looks at.
RecipeParameter parameter(std::string key, RecipeParameterInputType type = RecipeParameterInputType::string,
                      RecipeParameterRequirement req = RecipeParameterRequirement::required,
                      std::optional<std::string> fallback = std::nullopt) {
  RecipeParameter p;
  p.key = std::move(key);
  p.input_type = type;
  p.requirement = req;
  p.default_value = std::move(fallback);
  return p;
}

// Success becomes the text `ok`, so one `expected` column can hold both outcomes.
std::string message_of(const tovan::Result<void>& r) { return r ? std::string("ok") : r.error().message(); }

// The first row breaks two rules at once: `notes` is a file with a default and `mode` is optional
// without one. Just the file message may come back, which fixes the order of the rules.
TEST(RecipeValidation, ParameterRulesReportFileDefaultsFirst) {
  using T = RecipeParameterInputType;
  using R = RecipeParameterRequirement;
  struct Case {
    std::vector<RecipeParameter> params;
    std::string expected;
  };
  const Case cases[] = {
      {{parameter("notes", T::file, R::required, "~/n.md"), parameter("mode", T::string, R::optional)},
       "File parameters cannot have default values to avoid importing sensitive user files: notes"},
      {{parameter("a", T::string, R::optional), parameter("b", T::string, R::optional)},
       "Optional parameters missing default values in the recipe: a, b. Please provide defaults."},
      {{parameter("a", T::string, R::optional, "x"), parameter("b"), parameter("c", T::file, R::user_prompt)}, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(validate_parameter_rules(c.params)), c.expected);
  // A recipe with no parameter list at all passes, like one whose list is in order.
  EXPECT_EQ(message_of(validate_parameter_rules(std::nullopt)), "ok");
}

TEST(RecipeValidation, DefinitionsAgainstTheTemplateVariables) {
  struct Case {
    std::vector<RecipeParameter> params;
    std::set<std::string> variables;
    std::string expected;
  };
  // `recipe_dir` counts as supplied: using it needs no definition, and defining it is reported as
  // unnecessary even though the template uses it. The unnecessary part starts with a line break,
  // which stays when no missing part precedes it. The row with `name` twice shows that a duplicate
  // is reported even when the template uses the name.
  const Case cases[] = {
      {{}, {"recipe_dir"}, "ok"},
      {{}, {"topic"}, "Missing definitions for parameters in the recipe file: topic."},
      {{parameter("recipe_dir")}, {"recipe_dir"}, "\nUnnecessary parameter definitions: recipe_dir."},
      {{parameter("name"), parameter("name")}, {"name"}, "Duplicate parameter definition: name."},
      {{parameter("extra")}, {"topic"},
       "Missing definitions for parameters in the recipe file: topic.\nUnnecessary parameter definitions: extra."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(validate_parameter_definitions(c.params, c.variables)), c.expected);
  }
}

TEST(RecipeValidation, ContentNeedsTextAndSoundLimits) {
  Recipe blank;
  // A prompt of blanks alone counts as no prompt.
  blank.prompt = " ";
  EXPECT_EQ(message_of(validate_recipe_content(blank)), "Recipe must specify at least one of `instructions` or `prompt`.");
  Recipe retry;
  retry.prompt = "go";
  // Both limits are zero, and `max_retries` is the one reported.
  retry.retry = RetryConfig{.max_retries = 0, .timeout_seconds = 0};
  EXPECT_EQ(message_of(validate_recipe_content(retry)), "Invalid retry configuration: max_retries must be greater than 0");
  Recipe schema;
  // The prompt satisfies the text rule, so the schema is what fails.
  schema.prompt = "go";
  // An array is refused for its kind, while the empty object below has the right kind and is
  // refused for having no content.
  schema.response = Response{Json::array()};
  EXPECT_EQ(message_of(validate_recipe_content(schema)), "JSON schema must be an object");
  schema.response = Response{Json::object()};
  EXPECT_EQ(message_of(validate_recipe_content(schema)), "Empty JSON schema is not allowed");
}

TEST(RecipeValidation, RenderingFillsTheTemplateAndChecksTheResult) {
  const std::string text =
      "title: t\ndescription: d\nprompt: \"About {{ topic }} in {{ recipe_dir }}\"\n"
      "parameters:\n  - key: topic\n    input_type: string\n    requirement: required\n    description: x\n";
  // Checking comes first, and its result, which carries the prepared template, is what the render
  // step takes.
  auto checked = check_recipe_content(text, "/recipes");
  ASSERT_TRUE(checked) << checked.error().message();
  // The built-in `recipe_dir` is listed with the declared `topic`, although the recipe does not
  // define it.
  EXPECT_EQ(checked->prepared.variables, (std::set<std::string>{"recipe_dir", "topic"}));
  // Both variables get their values here, `recipe_dir` included.
  auto rendered = render_recipe_with_values(*checked, {{"topic", "tests"}, {"recipe_dir", "/recipes"}});
  ASSERT_TRUE(rendered) << rendered.error().message();
  EXPECT_EQ(rendered->prompt, "About tests in /recipes");

  // A prompt that renders to nothing fails the content check after rendering.
  auto empty = check_recipe_content("title: t\ndescription: d\nprompt: \"{{ topic }}\"\nparameters:\n"
                                    "  - key: topic\n    input_type: string\n    requirement: required\n"
                                    "    description: x\n",
                                    "/r");
  // `topic` has no value yet, so a prompt made of nothing else still passes at this stage.
  ASSERT_TRUE(empty) << empty.error().message();
  // A single space is a value, so `topic` is not missing; it is the rendered prompt that turns out
  // blank.
  auto blank = render_recipe_with_values(*empty, {{"topic", " "}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "Recipe must specify at least one of `instructions` or `prompt`.");

  // The parameter-only check lets a recipe without text through.
  EXPECT_TRUE(check_recipe_content("title: t\ndescription: d\n", "/r", true));
  // The same text without the flag gets the full check, which wants a prompt or instructions.
  EXPECT_FALSE(check_recipe_content("title: t\ndescription: d\n", "/r"));
}

}  // namespace
}  // namespace tovan::recipe
