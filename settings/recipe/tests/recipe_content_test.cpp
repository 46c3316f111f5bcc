/*
 * Checks the messages a user sees when recipe text is refused, and what is filled in when it is
 * accepted. validate_recipe_content decodes the text and applies the recipe rules, so the table
 * mixes failures of both steps. The last test also covers choosing the format from a file name.
 */
#include "tovan/recipe/recipe_content.hpp"

#include <gtest/gtest.h>

namespace tovan::recipe {
namespace {

// Uses text() and not message(), since the full wording with its "Invalid recipe" prefix is what
// is compared.
std::string check(std::string_view content, RecipeFormat format = RecipeFormat::yaml) {
  auto r = validate_recipe_content(content, std::nullopt, format);
  return r ? std::string() : r.error().text();
}

TEST(RecipeContentCheck, MessagesNameThePlace) {
  // A missing field is named after the path of its record, as in "parameters[0]: missing field
  // `key`", while a value of the wrong kind gives only its path and "is invalid". For a recipe
  // under "recipe" the path starts inside it, so it reads author.contact. Broken YAML, a list at
  // the top and a broken template all give the same short message without a place.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"title: T\ndescription: D\nprompt: p\n", ""},
      {"description: D\nprompt: p\n", "Invalid recipe: missing field `title`"},
      {"title: T\ndescription: D\nprompt: p\nparameters:\n  - {input_type: string}\n",
       "Invalid recipe: parameters[0]: missing field `key`"},
      {"title: T\ndescription: D\nprompt: p\nsettings: {temperature: warm}\n",
       "Invalid recipe: settings.temperature is invalid"},
      {"title: T\ndescription: D\nprompt: p\nextensions:\n  - {type: platform, name: a}\n"
       "  - {type: stdio, name: b, cmd: c}\n",
       "Invalid recipe: extensions[1]: missing field `args`"},
      {"title: T\ndescription: D\nprompt: p\nretry: {max_retries: 1, checks: [{type: Other, command: x}]}\n",
       "Invalid recipe: retry.checks[0] is invalid"},
      {"title: T\ndescription: D\nprompt: p\nsub_recipes: [{name: a, path: b, values: [1]}]\n",
       "Invalid recipe: sub_recipes[0].values is invalid"},
      {"recipe:\n  title: T\n  description: D\n  prompt: p\n  author: {contact: [1]}\n",
       "Invalid recipe: author.contact is invalid"},
      {"title: T\ndescription: D\ninstructions: '  '\n",
       "Invalid recipe: Recipe must specify at least one of `instructions` or `prompt`."},
      {"title: T\ndescription: D\nprompt: x\nretry: {max_retries: 0, checks: []}\n",
       "Invalid recipe: Invalid retry configuration: max_retries must be greater than 0"},
      {"title: T\ndescription: D\nprompt: '{{ topic }}'\n",
       "Invalid recipe: missing parameter definitions for 1 template variables"},
      {"title: T\ndescription: D\nprompt: p\nresponse: {json_schema: {}}\n",
       "Invalid recipe: Empty JSON schema is not allowed"},
      {"title: [T\n", "Invalid YAML recipe"},
      {"- a\n", "Invalid YAML recipe"},
      {"title: T\ndescription: D\nprompt: '{% if %}'\n", "Invalid YAML recipe"},
  };
  for (const auto& [content, text] : cases) {
    EXPECT_EQ(check(content), text) << content;
  }
  EXPECT_EQ(check("{not json", RecipeFormat::json), "Invalid JSON recipe");
}

TEST(RecipeContentCheck, CompletesTheRecipeAndTellsFormats) {
  // The empty sub_recipes list is enough to bring in the summon extension, and the key x beside
  // "recipe" is ignored.
  auto r = validate_recipe_content("recipe:\n  title: T\n  description: D\n  prompt: '.'\n  sub_recipes: []\nx: 1\n",
                                   std::nullopt, RecipeFormat::yaml);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->extensions->size(), 1u);
  EXPECT_EQ(r->extensions->at(0).name(), "summon");
  // The extension is compared without regard to case and only the last one counts. In "x.d/json"
  // the file name has no extension, so the format falls back to YAML.
  EXPECT_EQ(format_of("a/b.JSON"), RecipeFormat::json);
  EXPECT_EQ(format_of("b.json.yaml"), RecipeFormat::yaml);
  EXPECT_EQ(format_of("x.d/json"), RecipeFormat::yaml);
}

}  // namespace
}  // namespace tovan::recipe
