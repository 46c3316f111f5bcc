#pragma once
// The skills a plugin checkout brings, and the rewrite that gives an installed skill
// its plugin-qualified name ("<plugin>:<skill>") in its SKILL.md front matter.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/base/error.hpp>

namespace tovan::plugins::formats {

struct PluginSkill {
  std::string name;              // the front matter's name, else the folder's
  std::filesystem::path folder;  // relative to the plugin folder; empty for the plugin itself
};

// Appends the skill of `candidate` (inside `plugin_dir`) when it holds a SKILL.md file;
// nothing when it holds none. Fails on an unreadable SKILL.md.
[[nodiscard]] Result<void> read_plugin_skill(const std::filesystem::path& plugin_dir,
                                             const std::filesystem::path& candidate, std::vector<PluginSkill>& out);

// Rewrites the file so its front matter's `name` is `qualified_name`, the other entries
// and the body kept; a file without usable front matter gets one in front.
[[nodiscard]] Result<void> qualify_skill_name(const std::filesystem::path& skill_file, std::string_view qualified_name);

// "---\n", a mapping holding only the name, "---\n", the text, "\n".
[[nodiscard]] std::string prepend_front_matter(std::string_view qualified_name, std::string_view text);

// The rewritten text of a SKILL.md (what qualify_skill_name writes).
[[nodiscard]] Result<std::string> qualified_skill_text(std::string_view text, std::string_view qualified_name);

}  // namespace tovan::plugins::formats
