#pragma once
// Finding skills: folders holding a SKILL.md (frontmatter, then instructions) under the
// project's and the user's skill folders, plus the skills built into the program. Every
// call reads the folders again.

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/json.hpp"

#include "tovan/config/config.hpp"
#include "tovan/skills/source.hpp"

namespace tovan::skills {

// The skill a SKILL.md text describes; nothing (with a warning for a bad frontmatter or
// name) when it describes none.
[[nodiscard]] std::optional<Source> parse_skill(std::string_view text, const std::filesystem::path& skill_dir,
                                                bool global, bool writable);

// True for a path whose last component is .git, .svn or .hg.
[[nodiscard]] bool is_vcs_dir(const std::filesystem::path& path);

// Every SKILL.md below `dir`, links followed, each folder walked once.
void find_skill_files(const std::filesystem::path& dir, std::set<std::filesystem::path>& visited,
                      std::vector<std::filesystem::path>& out);

// The files of a skill other than SKILL.md, nested skills left out, reported below
// `skill_dir` though `root` is what is walked.
void collect_supporting_files(const std::filesystem::path& dir, std::set<std::filesystem::path>& visited,
                              const std::filesystem::path& root, const std::filesystem::path& skill_dir,
                              std::vector<std::string>& out);

// Project folders (when `working_dir` is given) and the project's plugins first, then the
// user's folders and plugins, then the built-in skills; the first skill of a name wins.
// Never fails.
[[nodiscard]] std::vector<Source> discover_skills(const std::optional<std::filesystem::path>& working_dir,
                                                  const config::Config& config);

}  // namespace tovan::skills
