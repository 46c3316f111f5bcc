/*
 * Writes one skill, agent or project as a JSON document, and creates a source from such a
 * document. Export resolves the path, reads the file and fills in version, type, name, description
 * and content; import_sources checks these fields and passes them to create_source or
 * create_agent_source. The two directions have to agree on keys and on the version number. On
 * import, skills and projects move to a free name when theirs is taken, while an agent's name is
 * handed on unchanged.
 */
#include "tovan/sources/source_transfer.hpp"

#include <system_error>

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/json/document.hpp>
#include <tovan/frontmatter/skill_frontmatter.hpp>
#include <tovan/skills/skill_discovery.hpp>
#include <tovan/skills/supporting_files.hpp>

#include "tovan/base/json.hpp"
#include "tovan/base/try.hpp"
#include "tovan/sources/agent_files.hpp"
#include "tovan/sources/markdown_source.hpp"
#include "tovan/sources/projects.hpp"
#include "tovan/sources/source_changes.hpp"

namespace tovan::sources {

namespace {

namespace fs = std::filesystem;
using skills::Source;
using skills::SourceType;

// dump throws on a string that is not valid UTF-8, among other things; this turns the exception
// into an error that starts with the caller's text.
SourceResult<std::string> pretty(const Json& document, std::string_view failure) {
  try {
    return document.dump(2);
  } catch (const std::exception& e) {
    return std::unexpected(internal_failure(fmt::format("{}: {}", failure, e.what())));
  }
}

// When the frontmatter is missing or does not parse, the whole text becomes the content and the
// description stays empty.
SourceResult<ExportedSource> export_skill(std::string_view path) {
  TOVAN_TRY(auto folder, resolve_skill_dir(path));
  auto text = read_source_text(folder / "SKILL.md");
  if (!text) return std::unexpected(internal_failure(fmt::format("Failed to read SKILL.md: {}", text.error().message())));
  std::string description;
  std::string content = *text;
  // The trimming is for the test alone, so blank lines before the marker are tolerated here, but
  // the parser still gets the text untouched.
  if (base::trim_whitespace(*text).starts_with("---")) {
    if (auto split = frontmatter::parse_skill_frontmatter(*text); split && *split) {
      description = (*split)->description;
      content = (*split)->body;
    }
  }
  std::string name;
  // The name is read from the whole file again, without the leading-marker test.
  if (auto whole = skills::supporting_files::read_source_file(folder, "SKILL.md")) {
    if (auto split = frontmatter::parse_skill_frontmatter(*whole); split && *split && (*split)->name && !(*split)->name->empty()) {
      name = *(*split)->name;
    }
  }
  // Falls back from the frontmatter name to the folder name: a folder called notes gives "notes"
  // and the file notes.skill.json. A folder name that is not valid UTF-8 could not be written as
  // JSON, hence "unnamed".
  if (name.empty()) {
    const std::string last = folder.filename().native();
    name = !last.empty() && base::is_valid_utf8(last) ? last : std::string("unnamed");
  }
  Json document = Json::object();
  document["version"] = 1;
  document["type"] = "skill";
  document["name"] = name;
  document["description"] = description;
  document["content"] = content;
  TOVAN_TRY(auto json, pretty(document, "Failed to serialize source"));
  return ExportedSource{std::move(json), fmt::format("{}.skill.json", name)};
}

SourceResult<ExportedSource> export_agent(std::string_view path, const std::vector<ExtraAgentRoot>& extra_roots) {
  TOVAN_TRY(auto file, resolve_agent_file(path, extra_roots));
  // One matching root without write access is enough, even if the file also lies in a writable
  // one.
  bool read_only = false;
  for (const auto& root : extra_roots) {
    if (!root.writable && path_within(file, root.folder)) {
      read_only = true;
      break;
    }
  }
  TOVAN_TRY(auto source, load_agent_source(file, is_global_agent_file(file) || read_only, !read_only));
  Json document = Json::object();
  document["version"] = 1;
  document["type"] = "agent";
  document["name"] = source.name;
  document["description"] = source.description;
  document["content"] = source.content;
  TOVAN_TRY(auto json, pretty(document, "Failed to serialize source"));
  return ExportedSource{std::move(json), fmt::format("{}.agent.json", agent_file_stem(source.name))};
}

// The document carries two names: the slug taken from the file and, as title, the name in the
// frontmatter. With slug roadmap and name "Road Map", both are written, and import_sources puts
// the title back into the properties.
SourceResult<ExportedSource> export_project(std::string_view path) {
  TOVAN_TRY(auto file, resolve_project_file(path));
  auto text = read_source_text(file);
  if (!text) {
    return std::unexpected(internal_failure(fmt::format("Failed to read project file: {}", text.error().message())));
  }
  auto [front, body] = parse_markdown_source(*text);
  const std::string slug = project_slug(file).value_or("");
  Json document = Json::object();
  document["version"] = 1;
  document["type"] = "project";
  document["name"] = slug;
  document["title"] = front.name.empty() ? slug : front.name;
  document["description"] = front.description;
  document["content"] = body;
  // Left out when there is nothing to carry; import_sources treats a missing key as an empty
  // object.
  if (front.properties.is_object() && !front.properties.empty()) document["properties"] = front.properties;
  TOVAN_TRY(auto json, pretty(document, "Failed to serialize project"));
  return ExportedSource{std::move(json), fmt::format("{}.project.json", slug)};
}

// A missing key and a value of another type look the same to the caller, which decides whether
// that is an error or a default.
std::optional<std::string> string_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// name, then name-imported, name-imported-2, ... until `taken` says no.
template <class Taken>
std::string free_name(const std::string& name, Taken&& taken) {
  if (!taken(name)) return name;
  std::string candidate = name + "-imported";
  for (int n = 2; taken(candidate); ++n) candidate = fmt::format("{}-imported-{}", name, n);
  return candidate;
}

// An error while checking reads as absent, so free_name stops there and does not count on without
// end.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

SourceResult<ExportedSource> export_source(SourceType type, std::string_view path,
                                           const std::vector<ExtraAgentRoot>& extra_roots) {
  switch (type) {
    case SourceType::skill: return export_skill(path);
    case SourceType::agent: return export_agent(path, extra_roots);
    case SourceType::project: return export_project(path);
    default:
      return std::unexpected(
          invalid_input(fmt::format("Source type '{}' export is not supported.", skills::display_text(type))));
  }
}

std::optional<Json> properties_from_value(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  return value;
}

// Creates one source per document and returns it as a list of one. The fields are checked before
// anything is created.
SourceResult<std::vector<Source>> import_sources(std::string_view data, bool global,
                                                 const std::optional<std::string>& project_dir) {
  auto parsed = json::parse(data);
  if (!parsed) return std::unexpected(invalid_input(fmt::format("Invalid JSON: {}", parsed.error().text())));
  const Json& doc = *parsed;
  const Json* version = nullptr;
  if (doc.is_object()) {
    if (auto it = doc.find("version"); it != doc.end()) version = &*it;
  }
  // The number must be a non-negative integer: 1 passes, while "1", 1.0 and -1 do not. A document
  // that is not an object also ends here, so the code below can rely on having one.
  if (version == nullptr || !version->is_number_unsigned()) {
    return std::unexpected(invalid_input("Missing or invalid \"version\" field"));
  }
  if (const auto v = version->get<std::uint64_t>(); v != 1) {
    return std::unexpected(invalid_input(fmt::format("Unsupported source export version: {}", v)));
  }
  // A document without a type, or whose type is not a string, is taken as a skill.
  const std::string kind = string_member(doc, "type").value_or("skill");
  SourceType type = SourceType::skill;
  if (kind == "skill") {
    type = SourceType::skill;
  } else if (kind == "agent") {
    type = SourceType::agent;
  } else if (kind == "project") {
    type = SourceType::project;
  } else {
    return std::unexpected(invalid_input(fmt::format("Source type '{}' import is not supported.", kind)));
  }
  auto name = string_member(doc, "name");
  if (!name) return std::unexpected(invalid_input("Missing or invalid \"name\" field"));
  if (name->empty()) return std::unexpected(invalid_input("Source name must not be empty"));
  const std::string description = string_member(doc, "description").value_or("");
  if (type == SourceType::skill && description.empty()) {
    return std::unexpected(invalid_input("Source description must not be empty"));
  }
  const std::string content =
      doc.contains("content") ? string_member(doc, "content").value_or("") : string_member(doc, "instructions").value_or("");
  Json properties = Json::object();
  if (auto it = doc.find("properties"); it != doc.end()) {
    if (auto props = properties_from_value(*it)) properties = std::move(*props);
  }
  if (type == SourceType::project) {
    // A title at the top level replaces one inside "properties".
    if (auto title = string_member(doc, "title"); title && !title->empty()) properties["title"] = *title;
  }
  if (type == SourceType::agent) {
    if (auto it = doc.find("metadata"); it != doc.end() && it->is_object()) {
      for (const auto& [key, value] : it->items()) {
        // metadata just fills gaps: with a model in both places, the one from "properties" stays.
        if (!properties.contains(key)) properties[key] = value;
      }
    }
    // Agents leave here, before the name check and the search for a free name below.
    TOVAN_TRY(auto created, create_agent_source(*name, description, content, global, project_dir, properties));
    return std::vector<Source>{std::move(created)};
  }
  // Has to come before the name is made into a path by project_path or by joining it to the skills
  // folder.
  if (auto valid = validate_source_name(*name); !valid) return std::unexpected(invalid_input(valid.error().message()));
  std::string candidate;
  if (type == SourceType::project) {
    candidate = free_name(*name, [](const std::string& slug) {
      auto path = project_path(slug);
      // A slug for which no path can be made counts as free, which ends the search and leaves the
      // outcome to create_source.
      return path && path_exists(*path);
    });
    // Projects are kept in one shared folder, so the caller's choice of scope is overridden and
    // project_dir is withheld from create_source.
    global = true;
  } else {
    TOVAN_TRY(auto base, skills_dir_for_target(global, project_dir));
    candidate = free_name(*name, [&](const std::string& n) { return path_exists(base / n); });
  }
  // Created under the free name, so the source may be called notes-imported where the document
  // says notes.
  TOVAN_TRY(auto created, create_source(type, candidate, description, content, global,
                               type == SourceType::project ? std::nullopt : project_dir, properties));
  return std::vector<Source>{std::move(created)};
}

}  // namespace tovan::sources
