#pragma once
// What the model's load_skill tool answers, and the skill list it is told about.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/json.hpp"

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
[[nodiscard]] ToolAnswer call_load_skill(std::string_view tool_name, const Json* arguments,
                                         const std::vector<Source>& skills, const config::Config& config);

// "Skill '<name>' not found.", with up to three skills whose names hold it or are held in
// it (ASCII case aside) offered after "Did you mean: ".
[[nodiscard]] std::string skill_not_found_text(std::string_view name, const std::vector<Source>& skills);
// The answer for "skill/path" naming none of the skill's supporting files: that it has
// none, or the ones it has.
[[nodiscard]] std::string missing_supporting_file_text(std::string_view name, std::string_view skill_name,
                                                       const std::vector<std::string>& available);

// The instruction text listing the skills by name then path; nothing without skills.
[[nodiscard]] std::optional<std::string> skills_instructions(std::vector<Source> skills);

}  // namespace tovan::skills
