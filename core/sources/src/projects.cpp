/*
 * Finds and reads project files, one Markdown file per slug. load_project checks the slug, builds
 * the path from the data folder and tells a missing file from one that cannot be read;
 * read_project_file does the parsing and can also be used with a path alone.
 */
#include "tovan/sources/projects.hpp"

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/config/paths.hpp>

#include "tovan/sources/markdown_source.hpp"

namespace tovan::sources {

Result<std::filesystem::path> projects_dir(const os::Environment& env) {
  auto data = config::paths::Paths::dir(config::paths::DirType::Data, env);
  if (!data) return std::unexpected(std::move(data.error()));
  return *data / "projects";
}

Result<std::filesystem::path> project_path(std::string_view slug, const os::Environment& env) {
  auto dir = projects_dir(env);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return *dir / (std::string(slug) + ".md");
}

std::optional<skills::Source> read_project_file(const std::filesystem::path& path) {
  if (!path.has_filename()) return std::nullopt;
  const std::string file = path.filename().native();
  // The name without its last extension; a name whose only dot leads stays whole.
  const std::size_t dot = file.rfind('.');
  // "a.b.md" gives "a.b", while ".md" stays ".md".
  const std::string stem = dot == std::string::npos || dot == 0 || file == ".." ? file : file.substr(0, dot);
  // The stem becomes the project's name, so a name that is not UTF-8 is refused, whereas the path
  // below is only repaired for display.
  if (!base::is_valid_utf8(stem)) return std::nullopt;
  auto text = read_source_text(path);
  if (!text) return std::nullopt;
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
  // Must follow the assignment of the properties, which would overwrite it. A title equal to the
  // stem adds nothing and is left out.
  if (!frontmatter.name.empty() && frontmatter.name != stem) out.properties["title"] = frontmatter.name;
  return out;
}

Result<skills::Source> load_project(std::string_view slug, const os::Environment& env) {
  // Comes first because project_path puts the slug into the path unchecked.
  if (auto valid = validate_source_name(slug); !valid) return std::unexpected(std::move(valid.error()));
  auto path = project_path(slug, env);
  if (!path) return std::unexpected(std::move(path.error()));
  std::error_code ec;
  // symlink_status does not follow links, so a link to a missing target counts as present and ends
  // in the read error below.
  if (!std::filesystem::exists(std::filesystem::symlink_status(*path, ec))) {
    return std::unexpected(Error(fmt::format("Project \"{}\" not found", slug)));
  }
  auto project = read_project_file(*path);
  if (!project) return std::unexpected(Error("Failed to read project file"));
  return std::move(*project);
}

}  // namespace tovan::sources
