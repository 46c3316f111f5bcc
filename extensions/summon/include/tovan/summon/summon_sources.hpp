#pragma once
// What the summon tools can name: the recipe and agent sources of the working folder
// (found by the sources library's discovery), and the sub-recipes of the session's recipe.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/json.hpp"

#include <tovan/json/document.hpp>
#include <tovan/recipe/recipe.hpp>
#include <tovan/skills/source.hpp>

namespace tovan::summon {

// One record for every source; the kind's order is the listings' order.
using Source = skills::Source;
using skills::SourceType;

// "Parameters:" and one line per parameter with its type, requirement, default, options
// and description.
[[nodiscard]] std::string describe_parameters(const std::vector<recipe::RecipeParameter>& parameters);

// The recipe a session stores, when it has one that reads.
[[nodiscard]] std::optional<recipe::Recipe> stored_recipe(const std::optional<Json>& stored);

// The sub-recipes of the session's stored recipe; empty without.
[[nodiscard]] std::vector<recipe::SubRecipe> stored_sub_recipes(const std::optional<Json>& stored);

[[nodiscard]] Source make_source(SourceType type, std::string name, std::string description, std::string content,
                                 std::string path);

// Stable: by kind, then by name byte for byte.
void sort_sources(std::vector<Source>& sources);

// Up to three names, in list order, that contain the request or are contained in it,
// compared after full Unicode lower-casing: the "did you mean" of a name not found.
[[nodiscard]] std::vector<std::string> suggest_sources(const std::vector<Source>& sources, std::string_view request);

}  // namespace tovan::summon
