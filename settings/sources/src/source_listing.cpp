/*
 * Gathers skills, built-in skills, agents with review checks, or projects, and returns them sorted
 * by name. list_sources chooses the kinds and lets each one append to the same vector; without a
 * requested type it takes skills and projects. Failures are handled at two levels: an agent folder
 * or file that cannot be used is skipped, while an error from listing projects or discovering
 * checks ends the whole call. Agents are deduplicated by name across their folders, in the order
 * agent_roots gives.
 */
#include "tovan/sources/source_listing.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/paths.hpp>
#include <tovan/log/log.hpp>
#include <tovan/os/user_folders.hpp>
#include <tovan/review_checks/review_check_discovery.hpp>
#include <tovan/skills/skill_discovery.hpp>
#include <tovan/skills/supporting_files.hpp>

#include "tovan/base/try.hpp"
#include "tovan/sources/agent_files.hpp"
#include "tovan/sources/log_target.hpp"
#include "tovan/sources/projects.hpp"

namespace tovan::sources {

namespace {

namespace fs = std::filesystem;
using skills::Source;
using skills::SourceType;

// A root with editable false makes its agents read-only whatever the path lookup says. A root with
// global false belongs to the project and is used just when it resolves to a place inside it.
struct AgentRoot {
  fs::path folder;
  bool editable = true;
  bool global = true;
};

std::vector<Source> discovered(SourceType kind, const std::optional<fs::path>& dir) {
  std::vector<Source> out;
  for (auto& s : skills::discover_skills(dir, config::Config::global())) {
    if (s.type == kind) out.push_back(std::move(s));
  }
  return out;
}

// Two paths are equal when each is a prefix of the other. The comparison is on the text of the
// components, so "/a/b/" equals "/a/./b", but a symlink and its target differ.
bool same_path(const fs::path& a, const fs::path& b) { return components_start_with(a, b) && components_start_with(b, a); }

// Adds the skills of the known projects' working folders, tagged with the project they came from.
// A folder shared by two projects is visited for both, so its skills appear once under each title.
SourceResult<void> add_project_skills(const std::optional<fs::path>& project_dir, std::vector<Source>& out) {
  TOVAN_TRY(auto projects, list_projects());
  for (const auto& project : projects) {
    const std::string title = project_title(project);
    for (const auto& dir : project_working_dirs(project)) {
      // list_sources has already added the skills of this folder; visiting it again would list
      // them twice.
      if (project_dir && same_path(*project_dir, fs::path(dir))) continue;
      for (auto& skill : discovered(SourceType::skill, fs::path(dir))) {
        // Discovery for a folder can bring back global skills too, which would otherwise be
        // repeated for each project folder.
        if (skill.global) continue;
        skill.properties["projectName"] = title;
        skill.properties["projectDir"] = dir;
        out.push_back(std::move(skill));
      }
    }
  }
  return {};
}

// The order matters: add_agents keeps the first agent of a name, so project folders win over the
// user's folders, and the extra roots come last. If two roots lead to the same folder, the second
// finds its names already taken.
std::vector<AgentRoot> agent_roots(const std::optional<fs::path>& project_dir, const std::vector<ExtraAgentRoot>& extra) {
  std::vector<AgentRoot> roots;
  if (project_dir) {
    for (const char* tool : {".agents", ".tovan", ".claude"}) roots.push_back({*project_dir / tool / "agents", true, false});
  }
  if (auto agents = config::paths::Paths::dir(config::paths::DirType::Agents)) roots.push_back({*agents, true, true});
  if (auto home = os::home_folder(os::process_environment())) {
    for (const char* tool : {".agents", ".tovan", ".claude"}) roots.push_back({*home / tool / "agents", true, true});
  }
  if (auto config = config::paths::Paths::dir(config::paths::DirType::Config)) {
    roots.push_back({*config / "agents", true, true});
  }
  for (const auto& root : extra) roots.push_back({root.folder, root.writable, true});
  return roots;
}

void add_agents(const std::optional<fs::path>& project_dir, const std::vector<ExtraAgentRoot>& extra,
                std::vector<Source>& out) {
  std::optional<fs::path> project;
  if (project_dir) {
    std::error_code ec;
    fs::path c = fs::canonical(*project_dir, ec);
    if (!ec) project = std::move(c);
  }
  std::set<std::string> names;
  std::vector<Source> kept;
  for (const auto& root : agent_roots(project_dir, extra)) {
    std::error_code ec;
    const fs::path canonical_root = fs::canonical(root.folder, ec);
    if (ec) continue;
    // Both sides are canonical here, so a project folder such as .claude/agents that is a symlink
    // to a place elsewhere is skipped, while a project that is itself reached through a symlink
    // still matches.
    if (!root.global && !(project && components_start_with(canonical_root, *project))) {
      log::warn(kLogTarget, fmt::format("Skipping project agent root outside the project: {}",
                                     base::to_valid_utf8(root.folder.native())));
      continue;
    }
    fs::directory_iterator it(canonical_root, ec);
    if (ec) continue;
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // Built on the root as it was given, not on its canonical form; this spelling goes on to the
      // agent source, while target below serves for the containment check and for reading.
      entries.push_back(root.folder / it->path().filename());
    }
    for (const auto& entry : entries) {
      if (entry.extension() != ".md") continue;
      std::error_code e;
      const fs::path target = fs::canonical(entry, e);
      // A dangling link fails in canonical, and a link that leads out of the root fails the prefix
      // test. A link to another file inside the root passes.
      if (e || fs::is_directory(target, e) || !components_start_with(target, canonical_root)) continue;
      const bool writable = root.editable && resolve_agent_file(base::to_valid_utf8(entry.native()), extra).has_value();
      // The reader wants a name below the root: with root /p/agents and target /p/agents/x/a.md it
      // gets x/a.md. The prefix test above ensures that this does not begin with "..".
      auto text = skills::supporting_files::read_source_file(canonical_root,
                                                             base::to_valid_utf8(target.lexically_relative(canonical_root).native()));
      // A failed read is put into the same result type as a failed parse, so that one branch logs
      // and skips both.
      SourceResult<Source> agent = text ? agent_source_from_text(*text, entry, root.global, writable)
                                        : SourceResult<Source>(std::unexpected(internal_failure(
                                              fmt::format("Failed to read agent file: {}", text.error()))));
      if (!agent) {
        log::warn(kLogTarget, fmt::format("Skipping agent source {}: {}", base::to_valid_utf8(entry.native()), agent.error().text));
        continue;
      }
      // Claimed after a successful parse, so a broken file does not hide a good agent of the same
      // name in a later root.
      if (!names.insert(agent->name).second) continue;
      kept.push_back(std::move(*agent));
    }
  }
  std::move(kept.begin(), kept.end(), std::back_inserter(out));
}

// The project's review checks, shown as agents.
SourceResult<void> add_checks(const fs::path& project_dir, std::vector<Source>& out) {
  auto checks = review_checks::discover_checks(project_dir, {});
  if (!checks) return std::unexpected(internal_failure(checks.error().display_chain()));
  const auto user_dirs = review_checks::user_check_dirs();
  for (auto& check : *checks) {
    Source s;
    s.type = SourceType::agent;
    s.name = check.name;
    s.description = check.description.value_or("");
    s.content = check.instructions;
    s.path = base::to_valid_utf8(check.path.native());
    s.global = user_dirs.empty() || components_start_with(check.path, user_dirs.front());
    s.writable = true;
    // Checks share the agent type and are not deduplicated against agents, so this property is
    // what tells the two apart when names coincide.
    s.properties["kind"] = "check";
    if (check.model) s.properties["model"] = *check.model;
    if (check.turn_limit) s.properties["turnLimit"] = *check.turn_limit;
    if (check.tools) s.properties["tools"] = *check.tools;
    if (check.default_severity) s.properties["severityDefault"] = *check.default_severity;
    if (!check.scope.empty()) s.properties["scopeDir"] = check.scope;
    out.push_back(std::move(s));
  }
  return {};
}

}  // namespace

// A project folder that is blank after trimming counts as not given, which also leaves out the
// review checks and the project's agent folders.
SourceResult<std::vector<Source>> list_sources(const std::optional<SourceType>& type,
                                               const std::optional<std::string>& project_dir_text,
                                               bool include_project_sources,
                                               const std::vector<ExtraAgentRoot>& extra_roots) {
  // Refused up front, since these types would otherwise reach the default case below and come back
  // as an empty list.
  if (type && (*type == SourceType::recipe || *type == SourceType::subrecipe)) {
    return std::unexpected(
        invalid_input(fmt::format("Source type '{}' is not supported for listing.", skills::display_text(*type))));
  }
  std::optional<fs::path> project_dir;
  if (project_dir_text) {
    const std::string_view trimmed = base::trim_whitespace(*project_dir_text);
    if (!trimmed.empty()) project_dir = fs::path(std::string(trimmed));
  }
  std::vector<SourceType> kinds = type ? std::vector<SourceType>{*type}
                                       : std::vector<SourceType>{SourceType::skill, SourceType::project};
  std::vector<Source> out;
  for (SourceType kind : kinds) {
    switch (kind) {
      case SourceType::skill: {
        auto found = discovered(SourceType::skill, project_dir);
        std::move(found.begin(), found.end(), std::back_inserter(out));
        if (include_project_sources) {
          TOVAN_TRY_VOID(add_project_skills(project_dir, out));
        }
        break;
      }
      case SourceType::builtinSkill:
        for (auto& s : discovered(SourceType::builtinSkill, project_dir)) {
          // The path on disk is replaced by an identifier made from the name, and the supporting
          // files are dropped with it.
          s.path = fmt::format("builtin://skills/{}", s.name);
          s.global = true;
          s.supporting_files.clear();
          out.push_back(std::move(s));
        }
        break;
      case SourceType::agent:
        add_agents(project_dir, extra_roots, out);
        if (project_dir) {
          TOVAN_TRY_VOID(add_checks(*project_dir, out));
        }
        break;
      case SourceType::project: {
        TOVAN_TRY(auto projects, list_projects());
        std::move(projects.begin(), projects.end(), std::back_inserter(out));
        break;
      }
      default:
        break;
    }
  }
  // Being stable, the sort keeps equal names in the order they were gathered: a skill before a
  // project, an agent before a check. Names compare by bytes, so "Zeta" precedes "alpha".
  std::stable_sort(out.begin(), out.end(), [](const Source& a, const Source& b) { return a.name < b.name; });
  return out;
}

}  // namespace tovan::sources
