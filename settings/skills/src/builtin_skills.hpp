#pragma once
// The SKILL.md texts compiled into the program, in the order they are offered.

#include <span>
#include <string_view>

namespace tovan::skills {

struct BuiltinSkillFile {
  std::string_view file_name;
  std::string_view text;
};

[[nodiscard]] std::span<const BuiltinSkillFile> builtin_skill_files();

}  // namespace tovan::skills
