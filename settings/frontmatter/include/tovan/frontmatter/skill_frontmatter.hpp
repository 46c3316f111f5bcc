#pragma once
// The head of a SKILL.md: its name, description and metadata, read from the strict split.
// Skill discovery and the plugin installer read a skill's name through this one reader.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/base/json.hpp"

namespace tovan::frontmatter {

struct SkillFrontmatter {
  std::optional<std::string> name;
  std::string description;
  Json metadata = Json::object();
  std::string body;
};

// Nothing when there are fewer than two markers; else the head read as YAML into the
// record, with the body, or the reader's error.
[[nodiscard]] std::optional<std::expected<SkillFrontmatter, std::string>> parse_skill_frontmatter(std::string_view text);

}  // namespace tovan::frontmatter
