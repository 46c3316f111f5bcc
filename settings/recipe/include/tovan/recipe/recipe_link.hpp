#pragma once
// Reading the payload of a recipe link back into a recipe. Links we make are URL-safe
// Base64 without padding; links that passed through other hands may arrive
// percent-encoded or in the standard alphabet with padding, and are read as well.

#include <expected>
#include <string>
#include <string_view>

#include "tovan/recipe/recipe.hpp"

namespace tovan::recipe {

inline constexpr std::string_view kDeeplinkDecodeError = "Failed to decode recipe deeplink";

// The recipe of a link payload; any failure is kDeeplinkDecodeError.
[[nodiscard]] std::expected<Recipe, std::string> decode_recipe_link(std::string_view text);

}  // namespace tovan::recipe
