#pragma once
// The skill folders that enabled plugins bring: per plugin its skills folder, the
// folders its manifest declares, or the plugin folder itself when it is one skill.

#include <filesystem>
#include <optional>
#include <vector>

namespace tovan::config {
class Config;
}

namespace tovan::os {
class Environment;
}

namespace tovan::plugins {

struct PluginSkillDir {
  std::filesystem::path path;  // an existing folder
  bool project = false;        // the plugin belongs to the project, not the user
  friend bool operator==(const PluginSkillDir&, const PluginSkillDir&) = default;
};

// The folders of every enabled plugin in discovery order (project plugins first), each
// folder once. Never fails: a plugin whose manifest or declaration is unusable brings
// nothing.
[[nodiscard]] std::vector<PluginSkillDir> plugin_skill_dirs(const std::optional<std::filesystem::path>& working_dir,
                                                            const config::Config& config);

// The user's own skill folders, in search order: <agents folder>/skills,
// <config folder>/skills, <profile>/.claude/skills, <profile>/.config/agents/skills.
// The profile is where the agents folder lives: the home folder, or the root override.
// Folders that need an unknown home are left out; none is checked on disk.
[[nodiscard]] std::vector<std::filesystem::path> user_skill_dirs(const os::Environment& env);

}  // namespace tovan::plugins

namespace tovan::plugins::formats::open_plugins {

// The existing skill folders of one plugin folder, each once. Never fails.
[[nodiscard]] std::vector<std::filesystem::path> plugin_skill_roots(const std::filesystem::path& plugin_dir);

}  // namespace tovan::plugins::formats::open_plugins
