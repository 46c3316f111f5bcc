/*
 * Gives the texts of a source type for JSON and for display, which differ only for builtinSkill.
 */
#include "tovan/skills/source.hpp"

namespace tovan::skills {

std::string_view json_text(SourceType type) {
  switch (type) {
    case SourceType::skill: return "skill";
    case SourceType::builtinSkill: return "builtinSkill";
    case SourceType::recipe: return "recipe";
    case SourceType::subrecipe: return "subrecipe";
    case SourceType::agent: return "agent";
    case SourceType::project: return "project";
  }
  // Reached only by a value outside the enumerators above, as each case returns.
  return "skill";
}

std::string_view display_text(SourceType type) {
  return type == SourceType::builtinSkill ? std::string_view("builtin skill") : json_text(type);
}

}  // namespace tovan::skills
