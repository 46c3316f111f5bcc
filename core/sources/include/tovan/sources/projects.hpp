#pragma once
// Projects: one Markdown file per project in the data folder's "projects", named after
// the project's slug; the frontmatter's name is its title, the body its notes.

#include <filesystem>
#include <optional>
#include <string_view>

#include <tovan/base/error.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/skills/source.hpp>

namespace tovan::sources {

// <data folder>/projects.
[[nodiscard]] Result<std::filesystem::path> projects_dir(const os::Environment& env = os::process_environment());
// <data folder>/projects/<slug>.md; the slug is not checked.
[[nodiscard]] Result<std::filesystem::path> project_path(std::string_view slug,
                                                         const os::Environment& env = os::process_environment());

// The project the file describes; none when it cannot be read.
[[nodiscard]] std::optional<skills::Source> read_project_file(const std::filesystem::path& path);

// The project of that slug: the slug's own check, 'Project "<slug>" not found', or
// "Failed to read project file".
[[nodiscard]] Result<skills::Source> load_project(std::string_view slug,
                                                  const os::Environment& env = os::process_environment());

}  // namespace tovan::sources
