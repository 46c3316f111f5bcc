#pragma once
// From a listed source's path to the folder or file to act on. A path that leads to no
// source of that kind in a place where such sources are kept is refused; for skills and
// agents in the same words as a path that does not exist. Every call reads the file
// system afresh.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <tovan/os/environment.hpp>

#include "tovan/sources/source_error.hpp"

namespace tovan::sources {

// An agents folder a caller adds to the known ones; agents below a read-only one can be
// listed and exported but not changed.
struct ExtraAgentRoot {
  std::filesystem::path folder;
  bool writable = true;
};

// The user's skills folder, ".agents/skills" below TOVAN_PATH_ROOT or the home folder;
// none without either.
[[nodiscard]] std::optional<std::filesystem::path> global_skills_dir(
    const os::Environment& env = os::process_environment());

// A equals B or lies below it, component by component, as given (separators, "." and a
// trailing separator do not count; letter case does).
[[nodiscard]] bool components_start_with(const std::filesystem::path& a, const std::filesystem::path& b);

// Both made canonical where they can be; A equals B or lies below it, component by component.
[[nodiscard]] bool path_within(const std::filesystem::path& a, const std::filesystem::path& b);

// Below the user's agents folder, the profile's .agents, .tovan or .claude agents, or the
// configuration folder's agents.
[[nodiscard]] bool is_global_agent_file(const std::filesystem::path& path,
                                        const os::Environment& env = os::process_environment());

// The canonical skill folder holding SKILL.md, inside a skill root; project plugins' skills
// are never found.
[[nodiscard]] SourceResult<std::filesystem::path> resolve_skill_dir(std::string_view path,
                                                                    const os::Environment& env = os::process_environment());

// The canonical ".md" file in a known agents folder, an extra root or a global agents folder.
[[nodiscard]] SourceResult<std::filesystem::path> resolve_agent_file(std::string_view path,
                                                                     const std::vector<ExtraAgentRoot>& extra_roots,
                                                                     const os::Environment& env = os::process_environment());

// The canonical ".md" file inside the projects folder.
[[nodiscard]] SourceResult<std::filesystem::path> resolve_project_file(
    std::string_view path, const os::Environment& env = os::process_environment());

}  // namespace tovan::sources
