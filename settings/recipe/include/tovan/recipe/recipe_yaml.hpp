#pragma once
// A recipe as the text of a YAML recipe file: the members of its JSON form in the same
// order, in YAML notation, with multi-line prompts and instructions as literal blocks.

#include <string>

#include "tovan/base/error.hpp"
#include "tovan/recipe/recipe.hpp"

namespace tovan::recipe {

// Reads back through recipe_from_content as the same recipe, except that a prompt or
// instructions written as a literal block gains a final line break.
[[nodiscard]] tovan::Result<std::string> format_recipe_yaml(const Recipe& recipe);

// The same members without the literal blocks: every text reads back exactly, a
// multi-line one as a quoted line.
[[nodiscard]] tovan::Result<std::string> write_recipe_yaml(const Recipe& recipe);

}  // namespace tovan::recipe
