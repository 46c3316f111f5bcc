/*
 * Names the source types and writes sources as JSON, both singly and as a list wrapped in one
 * object.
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
  // Reached only by a value outside the enumerators, which is then reported as a plain skill.
  return "skill";
}

std::string_view display_text(SourceType type) {
  // Only the built-in type is worded differently for people; the others share their JSON name.
  return type == SourceType::builtinSkill ? std::string_view("builtin skill") : json_text(type);
}

Json to_json(const Source& source) {
  Json out = Json::object();
  out["type"] = json_text(source.type);
  out["name"] = source.name;
  out["description"] = source.description;
  out["content"] = source.content;
  out["path"] = source.path;
  out["global"] = source.global;
  out["writable"] = source.writable;
  // Empty file lists and properties are left out, so a reader must accept that these keys are
  // absent.
  if (!source.supporting_files.empty()) out["supportingFiles"] = source.supporting_files;
  if (source.properties.is_object() && !source.properties.empty()) out["properties"] = source.properties;
  return out;
}

Json to_json(const ListSourcesResponse& response) {
  Json list = Json::array();
  for (const Source& s : response.sources) list.push_back(to_json(s));
  return {{"sources", std::move(list)}};
}

}  // namespace tovan::skills
