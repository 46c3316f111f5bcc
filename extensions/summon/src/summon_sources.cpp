/*
 * Stateless helpers for the load and delegate tools: they decode a stored recipe, build and order
 * sources, and word parameter lists and name suggestions. A stored recipe that is absent or does
 * not decode counts as having no sub-recipes.
 */
#include "tovan/summon/summon_sources.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <tovan/base/text.hpp>
#include <tovan/recipe/recipe_decode.hpp>

namespace tovan::summon {

std::string describe_parameters(const std::vector<recipe::RecipeParameter>& parameters) {
  std::string out = "Parameters:";
  for (const auto& p : parameters) {
    out += fmt::format("\n  - {} ({}, {})", p.key, recipe::name_of(p.input_type), recipe::name_of(p.requirement));
    if (p.default_value) out += fmt::format(", default: \"{}\"", *p.default_value);
    if (p.options && !p.options->empty()) out += fmt::format(", options: [{}]", fmt::join(*p.options, ", "));
    out += fmt::format(": {}", p.description);
  }
  return out;
}

std::optional<recipe::Recipe> stored_recipe(const std::optional<Json>& stored) {
  if (!stored || !stored->is_object()) return std::nullopt;
  auto decoded = recipe::recipe_from_value(*stored);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::vector<recipe::SubRecipe> stored_sub_recipes(const std::optional<Json>& stored) {
  auto r = stored_recipe(stored);
  if (!r || !r->sub_recipes) return {};
  return std::move(*r->sub_recipes);
}

Source make_source(SourceType type, std::string name, std::string description, std::string content, std::string path) {
  Source s;
  s.type = type;
  s.writable = true;
  s.name = std::move(name);
  s.description = std::move(description);
  s.content = std::move(content);
  s.path = std::move(path);
  return s;
}

// Orders by the numeric value of the type, then by name; the stable sort keeps entries that are
// equal in both in the order they came in.
void sort_sources(std::vector<Source>& sources) {
  std::stable_sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) {
    if (a.type != b.type) return static_cast<int>(a.type) < static_cast<int>(b.type);
    return a.name < b.name;
  });
}

std::vector<std::string> suggest_sources(const std::vector<Source>& sources, std::string_view request) {
  const std::string wanted = base::unicode_lower(request);
  std::vector<std::string> out;
  for (const auto& s : sources) {
    const std::string name = base::unicode_lower(s.name);
    // Either name may contain the other, ignoring case, so both "review" and "code-review-fast"
    // suggest "Code-Review". An empty request is contained in each name and so gets the first
    // three sources in list order.
    if (name.find(wanted) == std::string::npos && wanted.find(name) == std::string::npos) continue;
    out.push_back(s.name);
    if (out.size() == 3) break;
  }
  return out;
}

}  // namespace tovan::summon
