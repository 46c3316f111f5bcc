#pragma once
// Checking the text of a recipe file in one call, as the scheduler does before it keeps a
// recipe: template preparation, YAML, decoding, completion and the content checks, each
// failure turned into one short message that names the place of a bad value.

#include <optional>
#include <string>
#include <string_view>

#include "tovan/recipe/recipe.hpp"
#include "tovan/recipe/recipe_decode.hpp"

namespace tovan::recipe {

enum class RecipeFormat { yaml, json };

// JSON when the file's extension is "json" in any letter case, YAML otherwise.
[[nodiscard]] RecipeFormat format_of(std::string_view file_name);

struct RecipeContentError {
  enum class Kind { invalid_format, invalid };
  Kind kind = Kind::invalid_format;
  RecipeFormat format = RecipeFormat::yaml;
  std::string message;  // invalid only
  // "Invalid YAML recipe", "Invalid JSON recipe" or "Invalid recipe: <message>".
  [[nodiscard]] std::string text() const;
  friend bool operator==(const RecipeContentError&, const RecipeContentError&) = default;
};

// The places of a recipe, for naming where a bad value sits.
enum class FieldKind {
  Recipe, Value, ValueList, Settings, Author, ParameterList, Parameter, ExtensionList, Extension,
  Response, SubRecipeList, SubRecipe, Retry, CheckList, Check, FreeForm, Unknown,
};
// The kind of the value under `key` of a record kind; Unknown for anything else.
[[nodiscard]] FieldKind field_kind(FieldKind kind, std::string_view key);

// The short message of a decoding failure ("parameters[0]: missing field `key`",
// "settings.temperature is invalid"), or nothing when the place cannot be named.
[[nodiscard]] std::optional<std::string> decoding_failure_message(const DocumentError& failure);

[[nodiscard]] std::expected<Recipe, RecipeContentError> validate_recipe_content(
    std::string_view content, const std::optional<std::string>& recipe_dir, RecipeFormat format);

}  // namespace tovan::recipe
