#pragma once
// Projects: one Markdown file per project in the data folder's "projects", named after
// the project's slug; the frontmatter's name is its title, the body its notes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tovan/base/error.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/skills/source.hpp>

#include "tovan/sources/source_error.hpp"

namespace tovan::sources {

// <data folder>/projects.
[[nodiscard]] Result<std::filesystem::path> projects_dir(const os::Environment& env = os::process_environment());
// <data folder>/projects/<slug>.md; the slug is not checked.
[[nodiscard]] Result<std::filesystem::path> project_path(std::string_view slug,
                                                         const os::Environment& env = os::process_environment());

// The file name without its last extension; none without a name or when it is not UTF-8.
[[nodiscard]] std::optional<std::string> project_slug(const std::filesystem::path& path);

// The project the file describes; none when it cannot be read.
[[nodiscard]] std::optional<skills::Source> read_project_file(const std::filesystem::path& path);

// The project of that slug: the slug's own check, 'Project "<slug>" not found', or
// "Failed to read project file".
[[nodiscard]] Result<skills::Source> load_project(std::string_view slug,
                                                  const os::Environment& env = os::process_environment());

// Every project file ("<slug>.md") of the projects folder, in folder order; none when the
// folder does not exist. Unreadable files are left out.
[[nodiscard]] SourceResult<std::vector<skills::Source>> list_projects(
    const os::Environment& env = os::process_environment());

// The project's "workingDirs" when it is a list of texts, else none.
[[nodiscard]] std::vector<std::string> project_working_dirs(const skills::Source& project);

// The project's "title" when it is a text, else its slug.
[[nodiscard]] std::string project_title(const skills::Source& project);

// Where a source request acts: the user's own folders, a folder, or a project's first
// working directory.
struct GlobalScope {};
struct ProjectDirScope {
  std::string project_dir;
};
struct ProjectIdScope {
  std::string project_id;
};
using SourceScope = std::variant<GlobalScope, ProjectDirScope, ProjectIdScope>;

struct ResolvedScope {
  bool global = false;
  std::optional<std::string> project_dir;
};

// A project that cannot give a folder, whatever the reason, is
// 'Project "<slug>" has no working directories configured'.
[[nodiscard]] SourceResult<ResolvedScope> resolve_scope(const SourceScope& scope,
                                                        const os::Environment& env = os::process_environment());

}  // namespace tovan::sources
