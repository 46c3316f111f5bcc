#pragma once
// One record for every skill, built-in skill, agent and project the program offers.

#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/json.hpp"

namespace tovan::skills {

enum class SourceType { skill, builtinSkill, recipe, subrecipe, agent, project };

// "skill", "builtinSkill", ... as the JSON forms carry it.
[[nodiscard]] std::string_view json_text(SourceType type);
// "skill", "builtin skill", ... as messages show it.
[[nodiscard]] std::string_view display_text(SourceType type);

struct Source {
  std::string name;
  std::string description;
  std::string content;
  std::string path;  // skill folder, source file, or builtin://skills/<name>
  std::vector<std::string> supporting_files;
  Json properties = Json::object();
  bool global = false;
  bool writable = false;
  SourceType type = SourceType::skill;
};

// "type", "name", "description", "content", "path", "global", "writable", then
// "supportingFiles" and "properties" only when not empty.
[[nodiscard]] Json to_json(const Source& source);

struct ListSourcesResponse {
  std::vector<Source> sources;
};
// {"sources": [...]}.
[[nodiscard]] Json to_json(const ListSourcesResponse& response);

}  // namespace tovan::skills
