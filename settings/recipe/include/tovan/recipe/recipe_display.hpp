#pragma once
// Display texts of a parameter's input type and requirement, the words its recipe forms
// carry: fmt::format("{} ({})", p.input_type, p.requirement) gives "string (user_prompt)".

#include <fmt/format.h>

#include "tovan/recipe/recipe.hpp"

template <>
struct fmt::formatter<tovan::recipe::RecipeParameterInputType> : fmt::formatter<std::string_view> {
  auto format(tovan::recipe::RecipeParameterInputType v, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(tovan::recipe::name_of(v), ctx);
  }
};

template <>
struct fmt::formatter<tovan::recipe::RecipeParameterRequirement> : fmt::formatter<std::string_view> {
  auto format(tovan::recipe::RecipeParameterRequirement v, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(tovan::recipe::name_of(v), ctx);
  }
};
