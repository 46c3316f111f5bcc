#pragma once
// What the command line shows about a recipe: its summary, the parameter values it
// would run with, the missing ones and the hint to give them.

#include <map>
#include <string>
#include <vector>

#include "tovan/recipe/recipe.hpp"

namespace tovan::cli::recipes {

using ParameterMap = std::map<std::string, std::string>;

// Standard output, styled where it shows styles; a closed pipe is ignored, any other
// write failure ends the process.
void print_out(const std::string& text);

// "   key: value" per entry, "recipe_dir" marked " (built-in)".
void show_parameter_values(const ParameterMap& values);

// "--params a=your_value --params b=your_value"
[[nodiscard]] std::string missing_params_hint(const std::vector<std::string>& missing);

void show_recipe_summary(const recipe::Recipe& recipe);
void show_parameter_report(const ParameterMap& values, const std::vector<std::string>& missing);

}  // namespace tovan::cli::recipes
