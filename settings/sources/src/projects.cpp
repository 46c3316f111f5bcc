/*
 * Keeps projects as Markdown files named "<slug>.md" in the "projects" folder of the data
 * directory, and resolves a scope to the folder it refers to. The file's stem is the project's
 * identity; the name in its front matter serves as a display title and ends up in the "title"
 * property. Loading one project by slug reports why it failed, while listing passes over files
 * that do not read. resolve_scope builds on loading and takes the first of the project's working
 * directories.
 */
#include "tovan/sources/projects.hpp"

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/config/paths.hpp>

#include "tovan/base/try.hpp"
#include "tovan/sources/markdown_source.hpp"

namespace tovan::sources {

Result<std::filesystem::path> projects_dir(const os::Environment& env) {
  TOVAN_TRY(auto data, config::paths::Paths::dir(config::paths::DirType::Data, env));
  return data / "projects";
}

Result<std::filesystem::path> project_path(std::string_view slug, const os::Environment& env) {
  TOVAN_TRY(auto dir, projects_dir(env));
  return dir / (std::string(slug) + ".md");
}

// "notes.v1.md" gives "notes.v1", and ".md" stays ".md".
std::optional<std::string> project_slug(const std::filesystem::path& path) {
  if (!path.has_filename()) return std::nullopt;
  const std::string file = path.filename().native();
  // The name without its last extension; a name whose only dot leads stays whole.
  const std::size_t dot = file.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 || file == ".." ? file : file.substr(0, dot);
  // The slug becomes text in the source's name, so a file name that is not valid UTF-8 yields no
  // project.
  if (!base::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

std::optional<skills::Source> read_project_file(const std::filesystem::path& path) {
  auto slug = project_slug(path);
  if (!slug) return std::nullopt;
  const std::string& stem = *slug;
  auto text = read_source_text(path);
  if (!text) return std::nullopt;
  // This parser does not fail, so a file with malformed front matter still loads, with its full
  // text as content and no properties.
  auto [frontmatter, body] = parse_markdown_source(*text);
  skills::Source out;
  out.type = skills::SourceType::project;
  out.name = stem;
  out.description = std::move(frontmatter.description);
  out.content = std::move(body);
  out.path = base::to_valid_utf8(path.native());
  out.global = true;
  out.writable = true;
  out.properties = std::move(frontmatter.properties);
  // The stored name replaces any "title" key when it differs from the slug: "demo.md" with the
  // name "Demo App" gets the title "Demo App". When it equals the slug, an existing title stays as
  // it was.
  if (!frontmatter.name.empty() && frontmatter.name != stem) out.properties["title"] = frontmatter.name;
  return out;
}

Result<skills::Source> load_project(std::string_view slug, const os::Environment& env) {
  // Must come before the path is built, because it keeps separators and dots out of the file name.
  TOVAN_TRY_VOID(validate_source_name(slug));
  TOVAN_TRY(auto path, project_path(slug, env));
  std::error_code ec;
  // Asks about the entry itself without following a link, so a dangling link passes this test and
  // is not reported as "not found".
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    return std::unexpected(Error(fmt::format("Project \"{}\" not found", slug)));
  }
  auto project = read_project_file(path);
  if (!project) return std::unexpected(Error("Failed to read project file"));
  return std::move(*project);
}

SourceResult<std::vector<skills::Source>> list_projects(const os::Environment& env) {
  std::vector<skills::Source> out;
  auto dir = projects_dir(env);
  // No data directory, like a missing projects folder below, means there are no projects yet and
  // is not a failure.
  if (!dir) return out;
  std::error_code ec;
  if (!std::filesystem::exists(*dir, ec)) return out;
  std::filesystem::directory_iterator it(*dir, ec);
  if (ec) return std::unexpected(internal_failure(fmt::format("Failed to read projects dir: {}", ec.message())));
  // An entry that fails to read is passed over; a failed step of the folder's stream leaves the
  // iterator at its end, so no later entry can be reached after one.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (path.extension() != ".md") continue;
    // Entries come in directory order; no sorting happens here.
    if (auto project = read_project_file(path)) out.push_back(std::move(*project));
  }
  return out;
}

// Returns an empty list when the property is absent or is not an array, so callers need to handle
// just that one case.
std::vector<std::string> project_working_dirs(const skills::Source& project) {
  std::vector<std::string> out;
  if (!project.properties.is_object()) return out;
  auto it = project.properties.find("workingDirs");
  if (it == project.properties.end() || !it->is_array()) return out;
  for (const auto& dir : *it) {
    // One entry that is not a string discards the whole list: ["/a", 3] gives nothing, not "/a".
    if (!dir.is_string()) return {};
    out.push_back(dir.get<std::string>());
  }
  return out;
}

std::string project_title(const skills::Source& project) {
  if (project.properties.is_object()) {
    if (auto it = project.properties.find("title"); it != project.properties.end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return project.name;
}

// Global scope has no folder, a project folder is passed on as given, and a project id is looked
// up on disk with each call.
SourceResult<ResolvedScope> resolve_scope(const SourceScope& scope, const os::Environment& env) {
  if (std::holds_alternative<GlobalScope>(scope)) return ResolvedScope{true, std::nullopt};
  if (const auto* dir = std::get_if<ProjectDirScope>(&scope)) return ResolvedScope{false, dir->project_dir};
  const std::string& slug = std::get<ProjectIdScope>(scope).project_id;
  if (auto project = load_project(slug, env)) {
    auto dirs = project_working_dirs(*project);
    if (!dirs.empty()) return ResolvedScope{false, std::move(dirs.front())};
  }
  // Also reached when the project is missing or its slug is invalid, so those cases share this
  // message.
  return std::unexpected(invalid_input(fmt::format("Project \"{}\" has no working directories configured", slug)));
}

}  // namespace tovan::sources
