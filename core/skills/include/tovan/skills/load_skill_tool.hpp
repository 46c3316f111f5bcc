#pragma once
// What the model's load_skill tool answers, and the skill list it is told about.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tovan/config/config.hpp"
#include "tovan/skills/source.hpp"

namespace tovan::skills {

struct ToolAnswer {
  std::string text;
  bool is_error = false;
};

// The supporting files of `skill` below its stored folder, as "/"-separated relative texts.
[[nodiscard]] std::vector<std::string> relative_supporting_files(const Source& skill);

// One call of the tool `tool_name` with its JSON arguments against the discovered skills:
// a skill by name, "skill/relative/path" for one of its supporting files, else a
// not-found text with suggestions.
[[nodiscard]] ToolAnswer call_load_skill(std::string_view tool_name, const nlohmann::ordered_json* arguments,
                                         const std::vector<Source>& skills, const config::Config& config);

// The instruction text listing the skills by name then path; nothing without skills.
[[nodiscard]] std::optional<std::string> skills_instructions(std::vector<Source> skills);

}  // namespace tovan::skills
