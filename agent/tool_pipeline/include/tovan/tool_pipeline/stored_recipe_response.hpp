#pragma once
// The response section of a recipe as a session stores it (JSON), for the final-output tool.

#include <optional>

#include "tovan/tool_pipeline/final_output_tool.hpp"

namespace tovan::tool_pipeline {

// Nothing when the recipe declares no response (absent or null); the schema only when
// the section is an object with a non-null "json_schema".
std::optional<RecipeResponse> stored_recipe_response(const conversation::Json& recipe);

}  // namespace tovan::tool_pipeline
