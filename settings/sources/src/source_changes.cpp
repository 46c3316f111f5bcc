/*
 * Creates, updates and deletes stored skills, agents and projects, and renders the Markdown they
 * are stored as. The public operations first refuse types that cannot be changed, then hand over
 * to the routine for the type. Creating checks the name, picks an unused path, makes the folder
 * and writes the file; updating and deleting first resolve the caller's path to a canonical one. A
 * skill is a folder whose name is its identity, a project is a file whose stem is its identity,
 * and an agent's file name is independent of its later names. The file system holds the only
 * state.
 */
#include "tovan/sources/source_changes.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/config/paths.hpp>
#include <tovan/config/yaml_value.hpp>
#include <tovan/frontmatter/skill_frontmatter.hpp>
#include <tovan/skills/skill_discovery.hpp>

#include "tovan/base/try.hpp"
#include "tovan/sources/agent_files.hpp"
#include "tovan/sources/markdown_source.hpp"
#include "tovan/sources/projects.hpp"

namespace tovan::sources {

namespace {

namespace fs = std::filesystem;
using skills::Source;
using skills::SourceType;

// Recasts the plain error of the name check as invalid input, so a bad name is reported as the
// caller's mistake.
SourceResult<void> checked_name(std::string_view name) {
  if (auto valid = validate_source_name(name); !valid) return std::unexpected(invalid_input(valid.error().message()));
  return {};
}

// Follows links, and answers false when the lookup itself fails.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Created or truncated, written whole, closed.
std::expected<void, std::string> write_text(const fs::path& path, std::string_view text) {
  // Cleared first so that a failure does not report a value left by some earlier call. EIO fills
  // in when the stream fails without setting errno.
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()).message());
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so a late error such as a full disk shows up only here; the state
  // is therefore tested after it.
  out.close();
  if (!out) return std::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()).message());
  return {};
}

std::expected<void, std::string> make_dirs(const fs::path& dir) {
  std::error_code ec;
  // A folder that already exists is not an error, so this can run before each write.
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

// Blank text is refused because it would give a path relative to the process's current folder. A
// usable value is returned untrimmed.
SourceResult<std::string> required_project_dir(const std::optional<std::string>& project_dir) {
  if (!project_dir) return std::unexpected(invalid_input("projectDir is required when global is false"));
  if (base::trim_whitespace(*project_dir).empty()) {
    return std::unexpected(invalid_input("projectDir must not be empty when global is false"));
  }
  return *project_dir;
}

// A "title" that is not a string is ignored in favour of the fallback.
std::string title_of(const Properties& properties, std::string_view fallback) {
  if (properties.is_object()) {
    if (auto it = properties.find("title"); it != properties.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

// Properties come from callers and may hold any JSON value; anything but an object counts as no
// properties.
Properties object_or_empty(const Properties& p) { return p.is_object() ? p : Properties::object(); }

// The name is the slug and decides the file name, while the front matter's name carries the title.
// With the slug "demo" and the title "Demo App", "demo.md" holds "name: Demo App".
SourceResult<Source> create_project(std::string_view name, std::string_view description, std::string_view content,
                                    const Properties& properties) {
  TOVAN_TRY_VOID(checked_name(name));
  auto dir = projects_dir();
  if (!dir) return std::unexpected(internal_failure(fmt::format("Failed to create projects dir: {}", dir.error().message())));
  if (auto made = make_dirs(*dir); !made) {
    return std::unexpected(internal_failure(fmt::format("Failed to create projects dir: {}", made.error())));
  }
  const fs::path path = *dir / (std::string(name) + ".md");
  // write_text truncates whatever it opens, so this test is what keeps an existing project from
  // being replaced.
  if (path_exists(path)) return std::unexpected(invalid_input(fmt::format("A source named \"{}\" already exists", name)));
  TOVAN_TRY(auto text, render_markdown_source(title_of(properties, name), description, content, properties));
  if (auto written = write_text(path, text); !written) {
    return std::unexpected(internal_failure(fmt::format("Failed to write project file: {}", written.error())));
  }
  // Reading the file back makes the result match what a later listing shows, including the title
  // taken from the stored name.
  auto project = read_project_file(path);
  if (!project) return std::unexpected(internal_failure("Failed to read newly created project"));
  return std::move(*project);
}

// SKILL.md written into `folder`, and the skill it now holds.
SourceResult<Source> write_skill(const fs::path& folder, std::string_view name, std::string_view description,
                                 std::string_view content, const Properties& properties, bool global) {
  if (auto written = write_text(folder / "SKILL.md", render_skill_md(name, description, content, properties)); !written) {
    return std::unexpected(internal_failure(fmt::format("Failed to write SKILL.md: {}", written.error())));
  }
  // Built from the arguments, not read back from disk, so the content returned is exactly what the
  // caller passed.
  Source out;
  out.type = SourceType::skill;
  out.name = std::string(name);
  out.description = std::string(description);
  out.content = std::string(content);
  out.path = base::to_valid_utf8(folder.native());
  out.global = global;
  out.writable = true;
  out.properties = properties;
  return out;
}

SourceResult<Source> create_skill(std::string_view name, std::string_view description, std::string_view content,
                                  bool global, const std::optional<std::string>& project_dir,
                                  const Properties& properties) {
  // Has to precede the path below, since the name is appended to the base folder as it stands.
  TOVAN_TRY_VOID(checked_name(name));
  TOVAN_TRY(auto base, skills_dir_for_target(global, project_dir));
  const fs::path folder = base / std::string(name);
  // Anything at that path counts as taken, even a folder without SKILL.md.
  if (path_exists(folder)) return std::unexpected(invalid_input(fmt::format("A source named \"{}\" already exists", name)));
  if (auto made = make_dirs(folder); !made) {
    return std::unexpected(internal_failure(fmt::format("Failed to create source directory: {}", made.error())));
  }
  return write_skill(folder, name, description, content, object_or_empty(properties), global);
}

// The metadata of the skill's SKILL.md; empty when it does not read.
Properties stored_skill_metadata(const fs::path& folder) {
  // Metadata is the part to carry over, because the name, description and content are supplied
  // anew with each update.
  auto text = read_source_text(folder / "SKILL.md");
  if (!text) return Properties::object();
  auto split = frontmatter::parse_skill_frontmatter(*text);
  if (!split || !*split) return Properties::object();
  return object_or_empty((*split)->metadata);
}

// A new name means a new folder name: updating ".../skills/old" with the name "new" moves the
// folder to ".../skills/new" and rewrites SKILL.md there. The caller must use the returned path
// from then on.
SourceResult<Source> update_skill(std::string_view path, std::string_view name, std::string_view description,
                                  std::string_view content, const std::optional<Properties>& given) {
  TOVAN_TRY_VOID(checked_name(name));
  TOVAN_TRY(auto folder, resolve_skill_dir(path));
  const std::string current = folder.filename().native();
  // The current name is compared with the requested one as text, which needs a non-empty, valid
  // UTF-8 folder name.
  if (current.empty() || !base::is_valid_utf8(current)) {
    return std::unexpected(internal_failure("Failed to resolve source directory name"));
  }
  // Has to be read before the rename, while SKILL.md is still below the old path. Properties that
  // are given replace the stored ones entirely; they are not merged.
  const Properties properties = given ? object_or_empty(*given) : stored_skill_metadata(folder);
  fs::path target = folder;
  // An unchanged name skips this block; otherwise the existence test would find the skill itself
  // and refuse the update.
  if (current != name) {
    const fs::path parent = folder.parent_path();
    // A file system root is its own parent, or has none, and so cannot be renamed within one.
    if (parent.empty() || parent == folder) {
      return std::unexpected(internal_failure("Failed to resolve source base directory"));
    }
    target = parent / std::string(name);
    if (path_exists(target)) return std::unexpected(invalid_input(fmt::format("A source named \"{}\" already exists", name)));
    std::error_code ec;
    // Moving the folder as a whole keeps the skill's other files beside SKILL.md.
    fs::rename(folder, target, ec);
    if (ec) return std::unexpected(internal_failure(fmt::format("Failed to rename source directory: {}", ec.message())));
  }
  const auto global_dir = global_skills_dir();
  // Whether the skill is global is worked out from its final path; without a user skills folder
  // the answer is false.
  return write_skill(target, name, description, content, properties, global_dir && path_within(target, *global_dir));
}

// A new name changes only the front matter. The file keeps its path, so an agent created as
// "helper.md" stays there after being renamed.
SourceResult<Source> update_agent(std::string_view path, std::string_view name, std::string_view description,
                                  std::string_view content, const std::optional<Properties>& given,
                                  const std::vector<ExtraAgentRoot>& extra_roots) {
  TOVAN_TRY_VOID(validate_agent_name(name));
  TOVAN_TRY(auto file, resolve_agent_file(path, extra_roots));
  // Runs after the path is resolved, because it judges the real file, and before anything is
  // written.
  TOVAN_TRY_VOID(check_writable(file, extra_roots));
  const bool global = is_global_agent_file(file);
  Properties properties = Properties::object();
  if (given) {
    properties = object_or_empty(*given);
  } else if (auto text = read_source_text(file)) {
    // Stored front matter that does not parse leaves the properties empty, and the update goes on.
    if (auto split = parse_agent_frontmatter(*text)) properties = object_or_empty(split->first.properties);
  }
  TOVAN_TRY(auto text, render_markdown_source(name, description, content, properties));
  if (auto written = write_text(file, text); !written) {
    return std::unexpected(internal_failure(fmt::format("Failed to write agent file: {}", written.error())));
  }
  return load_agent_source(file, global, true);
}

// The name must repeat the slug already in the file name. A different title is supplied through
// the "title" property instead.
SourceResult<Source> update_project(std::string_view path, std::string_view name, std::string_view description,
                                    std::string_view content, const std::optional<Properties>& given) {
  TOVAN_TRY_VOID(checked_name(name));
  TOVAN_TRY(auto file, resolve_project_file(path));
  auto slug = project_slug(file);
  if (!slug) return std::unexpected(internal_failure("Bad project filename"));
  // Checked before any write, so a refused change of slug leaves the file as it was.
  if (*slug != name) {
    return std::unexpected(invalid_input(
        fmt::format("Project slug cannot be changed (current: \"{}\", requested: \"{}\")", *slug, name)));
  }
  Properties properties = Properties::object();
  if (given) {
    properties = object_or_empty(*given);
  } else if (auto text = read_source_text(file)) {
    properties = object_or_empty(parse_markdown_source(*text).first.properties);
  }
  TOVAN_TRY(auto text, render_markdown_source(title_of(properties, name), description, content, properties));
  if (auto written = write_text(file, text); !written) {
    return std::unexpected(internal_failure(fmt::format("Failed to write project file: {}", written.error())));
  }
  auto project = read_project_file(file);
  if (!project) return std::unexpected(internal_failure("Failed to read updated project"));
  return std::move(*project);
}

}  // namespace

// The dispatchers rely on this test: their last branch handles its type without checking for it,
// so a type newly allowed here needs its own branch in create_source, update_source and
// delete_source.
SourceResult<void> require_mutable_type(SourceType type) {
  if (type == SourceType::skill || type == SourceType::agent || type == SourceType::project) return {};
  return std::unexpected(
      invalid_input(fmt::format("Source type '{}' is not supported for mutation.", skills::display_text(type))));
}

// Writes the name without quotes, which relies on the narrow alphabet enforced by checked_name in
// create_skill and update_skill. Properties go below a "metadata" key, not beside the name as in
// render_markdown_source.
std::string render_skill_md(std::string_view name, std::string_view description, std::string_view content,
                            const Properties& properties) {
  std::string out = "---\nname: ";
  out += name;
  out += "\ndescription: '";
  for (char c : description) {
    out += c;
    // A single-quoted YAML scalar writes a quote as two, so it's is stored as 'it''s'.
    if (c == '\'') out += '\'';
  }
  out += "'\n";
  // Without properties the "metadata" key is left out altogether.
  if (properties.is_object() && !properties.empty()) {
    out += "metadata:\n";
    if (auto yaml = config::emit_yaml(config::from_json(properties))) {
      std::string_view rest = *yaml;
      while (!rest.empty()) {
        const std::size_t cut = rest.find('\n');
        std::string_view line = rest.substr(0, cut);
        // The last line may lack a newline. Then cut is npos, and adding 1 would wrap to 0 and
        // start the same line again without end, so the rest is emptied instead.
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) continue;
        // The same two spaces before each line nest the mapping below "metadata" and keep its
        // inner indentation: "a: 1" becomes "  a: 1".
        out += "  ";
        out += line;
        out += '\n';
      }
    }
  }
  out += "---\n";
  // Empty content adds neither the separating blank line nor a final one, so the file ends at the
  // closing marker.
  if (!content.empty()) {
    out += '\n';
    out += content;
    out += '\n';
  }
  return out;
}

// Used for agents and projects, whose names can hold characters special to YAML; the name and
// description therefore go through the emitter too, which quotes them where needed.
SourceResult<std::string> render_markdown_source(std::string_view name, std::string_view description,
                                                 std::string_view content, const Properties& properties) {
  Properties front = Properties::object();
  front["name"] = std::string(name);
  front["description"] = std::string(description);
  if (properties.is_object()) {
    for (const auto& [key, value] : properties.items()) {
      // The arguments win over properties of the same name, which would otherwise overwrite the
      // two fields just set.
      if (key == "name" || key == "description") continue;
      front[key] = value;
    }
  }
  auto yaml = config::emit_yaml(config::from_json(front));
  if (!yaml) return std::unexpected(internal_failure(fmt::format("Failed to serialize source: {}", yaml.error())));
  std::string out = "---\n" + *yaml;
  // The closing "---" must stand on a line of its own, so a newline is added if the emitter left
  // none.
  if (!out.ends_with('\n')) out += '\n';
  out += "---\n";
  if (!content.empty()) {
    out += '\n';
    out += content;
    out += '\n';
  }
  return out;
}

// Only works out the path; nothing is created. The project folder is looked at just when global is
// false.
SourceResult<fs::path> skills_dir_for_target(bool global, const std::optional<std::string>& project_dir) {
  if (global) {
    auto dir = global_skills_dir();
    if (!dir) return std::unexpected(internal_failure("Could not determine home directory"));
    return *dir;
  }
  TOVAN_TRY(auto folder, required_project_dir(project_dir));
  return fs::path(folder) / ".agents" / "skills";
}

// The name goes into the front matter as given, and only the file name is reduced to a stem. Two
// agents may share a name, because a taken file name leads to the next free one and not to an
// error.
SourceResult<Source> create_agent_source(std::string_view name, std::string_view description, std::string_view content,
                                         bool global, const std::optional<std::string>& project_dir,
                                         const Properties& properties) {
  TOVAN_TRY_VOID(validate_agent_name(name));
  fs::path folder;
  if (global) {
    auto agents = config::paths::Paths::dir(config::paths::DirType::Agents);
    if (!agents) {
      return std::unexpected(internal_failure(fmt::format("Failed to create source directory: {}", agents.error().message())));
    }
    folder = *agents;
  } else {
    TOVAN_TRY(auto given, required_project_dir(project_dir));
    folder = fs::path(given) / ".agents" / "agents";
  }
  const std::string stem = agent_file_stem(name);
  fs::path file = folder / (stem + ".md");
  // Numbering starts at 2: with "helper.md" and "helper-2.md" present, the new file is
  // "helper-3.md". If the folder does not exist yet, the first candidate is free.
  for (int n = 2; path_exists(file); ++n) file = folder / fmt::format("{}-{}.md", stem, n);
  if (auto made = make_dirs(folder); !made) {
    return std::unexpected(internal_failure(fmt::format("Failed to create source directory: {}", made.error())));
  }
  TOVAN_TRY(auto text, render_markdown_source(name, description, content, properties));
  if (auto written = write_text(file, text); !written) {
    return std::unexpected(internal_failure(fmt::format("Failed to write agent file: {}", written.error())));
  }
  // Loading the new file returns the agent as parsed from disk, so text that did not survive the
  // round trip would show up at once.
  return load_agent_source(file, global, true);
}

// For projects the global flag and the project folder have no effect, since projects are kept in
// one place.
SourceResult<Source> create_source(SourceType type, std::string_view name, std::string_view description,
                                   std::string_view content, bool global, const std::optional<std::string>& project_dir,
                                   const Properties& properties) {
  TOVAN_TRY_VOID(require_mutable_type(type));
  if (type == SourceType::agent) return create_agent_source(name, description, content, global, project_dir, properties);
  if (type == SourceType::project) return create_project(name, description, content, properties);
  return create_skill(name, description, content, global, project_dir, properties);
}

// The path says which source to change, and the name is the one it should have afterwards. Absent
// properties mean keep the stored ones, whereas an empty object clears them. The extra roots
// matter for agents only.
SourceResult<Source> update_source(SourceType type, std::string_view path, std::string_view name,
                                   std::string_view description, std::string_view content,
                                   const std::optional<Properties>& properties,
                                   const std::vector<ExtraAgentRoot>& extra_roots) {
  TOVAN_TRY_VOID(require_mutable_type(type));
  if (type == SourceType::agent) return update_agent(path, name, description, content, properties, extra_roots);
  if (type == SourceType::project) return update_project(path, name, description, content, properties);
  return update_skill(path, name, description, content, properties);
}

// Paths are resolved before anything is removed, so one that leads to no known source ends in an
// error with nothing deleted.
SourceResult<void> delete_source(SourceType type, std::string_view path, const std::vector<ExtraAgentRoot>& extra_roots) {
  TOVAN_TRY_VOID(require_mutable_type(type));
  std::error_code ec;
  if (type == SourceType::skill) {
    TOVAN_TRY(auto folder, resolve_skill_dir(path));
    // A skill is its whole folder, so its supporting files go with SKILL.md.
    fs::remove_all(folder, ec);
    if (ec) return std::unexpected(internal_failure(fmt::format("Failed to delete source: {}", ec.message())));
    return {};
  }
  if (type == SourceType::agent) {
    TOVAN_TRY(auto file, resolve_agent_file(path, extra_roots));
    // Deleting obeys the same read-only rule as updating.
    TOVAN_TRY_VOID(check_writable(file, extra_roots));
    fs::remove(file, ec);
    if (ec) return std::unexpected(internal_failure(fmt::format("Failed to delete source: {}", ec.message())));
    return {};
  }
  TOVAN_TRY(auto file, resolve_project_file(path));
  // If the file has vanished since it was resolved, remove returns false without setting an error,
  // and the call still succeeds.
  fs::remove(file, ec);
  if (ec) return std::unexpected(internal_failure(fmt::format("Failed to delete project: {}", ec.message())));
  return {};
}

// A single read-only root holding the file is enough to refuse, even if a writable root holds it
// as well. A file outside the extra roots passes.
SourceResult<void> check_writable(const fs::path& file, const std::vector<ExtraAgentRoot>& extra_roots) {
  for (const auto& root : extra_roots) {
    if (!root.writable && path_within(file, root.folder)) return std::unexpected(invalid_input("Source is read-only"));
  }
  return {};
}

}  // namespace tovan::sources
