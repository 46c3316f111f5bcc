#pragma once
// Writing a recipe as JSON: keys in field order, absent optional values left out (a
// sub-recipe's missing values written as null), a temperature in its shortest
// single-precision text. The compact text is what sessions store and recipe links carry.

#include <string>

#include "tovan/json/json.hpp"
#include "tovan/recipe/recipe.hpp"

namespace tovan::recipe {

// Writes the recipe object at the writer's place.
void encode_recipe(json::Writer& writer, const Recipe& recipe);

// The compact JSON text of the recipe.
[[nodiscard]] std::string serialize(const Recipe& recipe);
// The same with two spaces of indentation per level.
[[nodiscard]] std::string serialize_pretty(const Recipe& recipe);

// The recipe as clients receive it (a JSON value, keys in field order): success checks
// tagged "shell", absent sub-recipe values left out, the temperature widened to 64 bits,
// and extension entries without absent values, empty lists or empty maps.
[[nodiscard]] Json recipe_to_dto_value(const Recipe& recipe);

// A recipe link's payload: the compact JSON in URL-safe Base64 without padding.
[[nodiscard]] std::string encode_recipe_link(const Recipe& recipe);

}  // namespace tovan::recipe
