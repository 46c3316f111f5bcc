#pragma once
// What the summon tools can name: recipe files and agent files found in the working
// folder's and the user's source folders, and the sub-recipes of the session's recipe.
// The first source of a name wins, so a project's source hides a user-wide one.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <tovan/json/document.hpp>
#include <tovan/recipe/recipe.hpp>

namespace tovan::summon {

// Ordered: listings sort by kind in this order.
enum class SourceKind { Skill, BuiltinSkill, Recipe, Subrecipe, Agent, Project };

// "skill", "builtin skill", "recipe", "subrecipe", "agent", "project".
[[nodiscard]] std::string_view kind_text(SourceKind kind);

struct Source {
  SourceKind kind = SourceKind::Recipe;
  std::string name;
  std::string description;
  std::string content;  // what load puts into the context
  std::string path;
  nlohmann::ordered_json properties = nlohmann::ordered_json::object();  // an agent's "model"
};

// Recipes and agents of the working folder, TOVAN_RECIPE_PATH, the home folder and the
// configuration folder, in discovery order. Unreadable folders and files are skipped
// (files with a warning); never fails.
[[nodiscard]] std::vector<Source> discover_sources(const std::filesystem::path& working_dir);

// "Parameters:" and one line per parameter with its type, requirement, default, options
// and description.
[[nodiscard]] std::string describe_parameters(const std::vector<recipe::RecipeParameter>& parameters);

// The recipe a session stores, when it has one that reads.
[[nodiscard]] std::optional<recipe::Recipe> stored_recipe(const std::optional<json::Value>& stored);

// The sub-recipes of the session's stored recipe; empty without.
[[nodiscard]] std::vector<recipe::SubRecipe> stored_sub_recipes(const std::optional<json::Value>& stored);

[[nodiscard]] Source make_source(SourceKind kind, std::string name, std::string description, std::string content,
                                 std::string path);

// Stable: by kind, then by name byte for byte.
void sort_sources(std::vector<Source>& sources);

}  // namespace tovan::summon
