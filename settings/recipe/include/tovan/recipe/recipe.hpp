#pragma once
// The recipe record and its parts. A recipe is a reusable task: what the agent is to do,
// the extensions and settings a run needs, the parameters a caller fills in, sub-recipes,
// a structured response and the retry rules with their success checks.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/extension/extension_config.hpp"
#include "tovan/json/json.hpp"

namespace tovan::recipe {

struct Settings {
  std::optional<std::string> tovan_provider;
  std::optional<std::string> tovan_model;
  std::optional<float> temperature;
  std::optional<std::uint64_t> max_turns;
  friend bool operator==(const Settings&, const Settings&) = default;
};

struct Author {
  std::optional<std::string> contact;
  std::optional<std::string> metadata;
  friend bool operator==(const Author&, const Author&) = default;
};

enum class RecipeParameterInputType { string, number, boolean, date, file, select };
enum class RecipeParameterRequirement { required, optional, user_prompt };

// "string", "number", ... and "required", "optional", "user_prompt".
[[nodiscard]] std::string_view name_of(RecipeParameterInputType type);
[[nodiscard]] std::string_view name_of(RecipeParameterRequirement requirement);

struct RecipeParameter {
  std::string key;
  RecipeParameterInputType input_type = RecipeParameterInputType::string;
  RecipeParameterRequirement requirement = RecipeParameterRequirement::required;
  std::string description;
  std::optional<std::string> default_value;  // the key "default"
  std::optional<std::vector<std::string>> options;
  friend bool operator==(const RecipeParameter&, const RecipeParameter&) = default;
};

struct Response {
  std::optional<Json> json_schema;
  friend bool operator==(const Response& a, const Response& b) {
    return a.json_schema.has_value() == b.json_schema.has_value() &&
           (!a.json_schema || json::strict_equal(*a.json_schema, *b.json_schema));
  }
};

struct SubRecipe {
  std::string name;
  std::string path;
  std::optional<std::map<std::string, std::string>> values;
  bool sequential_when_repeated = false;
  std::optional<std::string> description;
  friend bool operator==(const SubRecipe&, const SubRecipe&) = default;
};

// The one kind of success check: a shell command that must exit with success.
struct SuccessCheck {
  std::string command;
  friend bool operator==(const SuccessCheck&, const SuccessCheck&) = default;
};

struct RetryConfig {
  std::uint32_t max_retries = 0;
  std::vector<SuccessCheck> checks;
  std::optional<std::string> on_failure;
  std::optional<std::uint64_t> timeout_seconds;
  std::optional<std::uint64_t> on_failure_timeout_seconds;
  friend bool operator==(const RetryConfig&, const RetryConfig&) = default;
};

inline constexpr std::string_view kDefaultRecipeVersion = "1.0.0";

struct Recipe {
  std::string version{kDefaultRecipeVersion};
  std::string title;
  std::string description;
  std::optional<std::string> instructions;
  std::optional<std::string> prompt;
  std::optional<std::vector<extension::ExtensionConfig>> extensions;
  std::optional<Settings> settings;
  std::optional<std::vector<std::string>> activities;
  std::optional<Author> author;
  std::optional<std::vector<RecipeParameter>> parameters;
  std::optional<Response> response;
  std::optional<std::vector<SubRecipe>> sub_recipes;
  std::optional<RetryConfig> retry;
  friend bool operator==(const Recipe&, const Recipe&) = default;
};

}  // namespace tovan::recipe
