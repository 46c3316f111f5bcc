#pragma once
// Checks a decoded recipe must pass before it is used: text for the agent to start from,
// retry limits that can be met, parameters that fit the template's variables and a
// response schema that is a schema. Each gives the first problem as one message.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/json/json.hpp"
#include "tovan/recipe/recipe.hpp"

namespace tovan::recipe {

// "Recipe must specify at least one of `instructions` or `prompt`." unless one of them
// holds a character that is not white space.
[[nodiscard]] tovan::Result<void> validate_instructions_or_prompt(const Recipe& recipe);

// "Invalid retry configuration: <reason>" for a zero limit; an absent record passes.
[[nodiscard]] tovan::Result<void> validate_retry(const std::optional<RetryConfig>& retry);

// "parameters[0], parameters[2]"
[[nodiscard]] std::string format_parameter_positions(const std::vector<std::size_t>& positions);

// A declared key matches a variable written the same, or written as a YAML scalar whose
// canonical text is the key ("TRUE" matches "true", "NULL" matches "null").
[[nodiscard]] bool key_matches_variable(std::string_view key, std::string_view variable);

// The declared parameters against the template variables ("recipe_dir" is always there).
[[nodiscard]] tovan::Result<void> validate_parameters(const std::optional<std::vector<RecipeParameter>>& parameters,
                                                     const std::set<std::string>& variables);

// "JSON schema must be an object", "Empty JSON schema is not allowed", or
// "JSON schema validation failed: <reason>" for one that does not compile.
[[nodiscard]] tovan::Result<void> validate_json_schema(const Json& schema);
// The message shown for a schema failure: the two shape texts as they are, any other
// failure as "response.json_schema is invalid".
[[nodiscard]] std::string response_schema_error(const tovan::Error& error);

// All of the above in their order: instructions or prompt, retry, parameters, schema.
[[nodiscard]] tovan::Result<void> validate_recipe(const Recipe& recipe, const std::set<std::string>& variables);

// Whether instructions, prompt or an activity carry a Unicode tag character
// (U+E0000 to U+E007F), which displays as nothing and can spell hidden text.
[[nodiscard]] bool has_hidden_characters(const Recipe& recipe);

}  // namespace tovan::recipe
