/*
 * Turns a path from a caller into the canonical path of a skill folder, agent file or project
 * file, or refuses it when it lies outside the places where that kind is kept. The resolvers
 * follow symlinks, compare the result component by component with the known folders, and check
 * that the right kind of file or folder is there. Skill lookup also tests the path as it was
 * written and asks the configuration about plugins. The prefix helpers underneath serve listing
 * and export as well.
 */
#include "tovan/sources/source_lookup.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/paths.hpp>
#include <tovan/config/plugins.hpp>
#include <tovan/os/user_folders.hpp>
#include <tovan/plugins/skill_dirs.hpp>

#include "tovan/sources/projects.hpp"

namespace tovan::sources {

namespace {

namespace fs = std::filesystem;

// A path that cannot be resolved, for instance because it does not exist, comes back unchanged, so
// it can still be compared by its text.
fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

// Drops "." and the empty part left by a trailing slash, so "/a/./b/" becomes "/", "a", "b". A
// ".." is kept as it stands and not folded into its parent.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p) {
    if (c.empty() || c == ".") continue;
    out.push_back(c);
  }
  return out;
}


std::optional<fs::path> profile(const os::Environment& env) {
  auto home = os::home_folder(env);
  if (!home) return std::nullopt;
  return *home;
}

std::optional<fs::path> folder_of(config::paths::DirType kind, const os::Environment& env) {
  auto dir = config::paths::Paths::dir(kind, env);
  if (!dir) return std::nullopt;
  return *dir;
}

bool named(const fs::path& p, std::string_view name) { return p.filename() == name; }

bool is_tool_folder(const fs::path& p) { return named(p, ".agents") || named(p, ".claude") || named(p, ".tovan"); }

SourceError not_found(std::string_view path) { return invalid_input(fmt::format("Source \"{}\" not found", path)); }

// The path and each of its ancestors, the path first.
template <class F>
bool any_ancestor(const fs::path& start, F&& test) {
  fs::path p = start;
  while (!p.empty()) {
    if (test(p)) return true;
    // The parent of "/" is "/" itself, so the equality test ends the walk there. A relative path
    // runs out instead: "a/b", "a", then empty.
    fs::path up = p.parent_path();
    if (up == p) break;
    p = std::move(up);
  }
  return false;
}

std::vector<fs::path> skill_roots(const os::Environment& env) {
  // The folders discovery lists the user's skills from, so every listed skill is found.
  std::vector<fs::path> roots = plugins::user_skill_dirs(env);
  for (auto& dir : plugins::plugin_skill_dirs(std::nullopt, config::Config::global())) roots.push_back(dir.path);
  return roots;
}

// The skill folders of the plugins the configuration names below some project's
// .agents/plugins (not the user's own plugins folder).
std::vector<fs::path> configured_project_plugin_skill_dirs(const std::optional<fs::path>& user_plugins) {
  std::vector<fs::path> out;
  // No skill folders are returned when the setting is absent or cannot be read as a plugin map.
  auto map = config::Config::global().get_param<config::plugins::PluginsMap>("plugins");
  if (!map) return out;
  for (const auto& [folder, entry] : *map) {
    const fs::path plugin(folder);
    const fs::path parent = plugin.parent_path();
    // The map's keys are plugin folders. /work/app/.agents/plugins/lint qualifies: its parent is
    // named plugins and its grandparent .agents.
    if (!named(parent, "plugins") || !named(parent.parent_path(), ".agents")) continue;
    if (user_plugins && path_within(plugin, *user_plugins)) continue;
    for (auto& dir : plugins::formats::open_plugins::plugin_skill_roots(plugin)) {
      if (std::find(out.begin(), out.end(), dir) == out.end()) out.push_back(std::move(dir));
    }
  }
  return out;
}

}  // namespace

// Comparing whole components keeps /a/bc from counting as below /a/b. Equal paths match, and an
// empty b matches everything, so callers must rule out an empty folder themselves.
bool components_start_with(const fs::path& a, const fs::path& b) {
  const auto ac = components(a);
  const auto bc = components(b);
  if (bc.size() > ac.size()) return false;
  for (std::size_t i = 0; i < bc.size(); ++i) {
    if (ac[i] != bc[i]) return false;
  }
  return true;
}

std::optional<fs::path> global_skills_dir(const os::Environment& env) {
  // Where skill discovery looks for the user's skills: below TOVAN_PATH_ROOT when one is
  // set, as the user's agents and plugins are.
  auto agents_root = folder_of(config::paths::DirType::AgentsRoot, env);
  if (!agents_root) return std::nullopt;
  return *agents_root / "skills";
}

// Follows symlinks on both sides and so touches the disk; components_start_with alone compares the
// text.
bool path_within(const fs::path& a, const fs::path& b) { return components_start_with(canonical_or_same(a), canonical_or_same(b)); }

// These folders are the global ones that agent_roots lists, extra roots aside, so the two lists
// have to change together. A file at any depth below them counts.
bool is_global_agent_file(const fs::path& path, const os::Environment& env) {
  const fs::path file = canonical_or_same(path);
  std::vector<fs::path> folders;
  if (auto agents = folder_of(config::paths::DirType::Agents, env)) folders.push_back(*agents);
  if (auto home = profile(env)) {
    folders.push_back(*home / ".agents" / "agents");
    folders.push_back(*home / ".tovan" / "agents");
    folders.push_back(*home / ".claude" / "agents");
  }
  if (auto config = folder_of(config::paths::DirType::Config, env)) folders.push_back(*config / "agents");
  for (const auto& folder : folders) {
    if (components_start_with(file, canonical_or_same(folder))) return true;
  }
  return false;
}

// Refuses skills that belong to a project's plugins, then requires a known skill root or a tool
// folder's skills folder, and last a SKILL.md. The user's own plugins folder is exempt from both
// plugin tests.
SourceResult<fs::path> resolve_skill_dir(std::string_view path, const os::Environment& env) {
  if (path.empty()) return std::unexpected(invalid_input("Source path must not be empty"));
  const fs::path given(path);
  const auto user_plugins = folder_of(config::paths::DirType::Plugins, env);
  const bool users_own_plugin = user_plugins && path_within(given, *user_plugins);
  // Looks at the path as written, before symlinks are resolved, so a path spelled through
  // .agents/plugins is refused even if it links to somewhere else.
  if (!users_own_plugin && any_ancestor(given, [](const fs::path& p) {
        return named(p, "plugins") && named(p.parent_path(), ".agents");
      })) {
    return std::unexpected(not_found(path));
  }
  std::error_code ec;
  const fs::path canonical = fs::canonical(given, ec);
  if (ec) return std::unexpected(not_found(path));
  if (!users_own_plugin) {
    // The same refusal on the resolved path: it catches a link from elsewhere into the skill
    // folder of a configured project plugin.
    for (const auto& dir : configured_project_plugin_skill_dirs(user_plugins)) {
      if (components_start_with(canonical, canonical_or_same(dir))) return std::unexpected(not_found(path));
    }
  }
  bool rooted = false;
  for (const auto& root : skill_roots(env)) {
    if (components_start_with(canonical, canonical_or_same(root))) {
      rooted = true;
      break;
    }
  }
  if (!rooted) {
    // Accepts skills of projects, which are in no root above: /work/app/.claude/skills/notes
    // passes because its ancestor named skills lies directly in .claude.
    rooted = any_ancestor(canonical, [](const fs::path& p) { return named(p, "skills") && is_tool_folder(p.parent_path()); });
  }
  if (!rooted) return std::unexpected(not_found(path));
  if (!fs::is_directory(canonical, ec) || !fs::is_regular_file(canonical / "SKILL.md", ec)) {
    return std::unexpected(not_found(path));
  }
  return canonical;
}

// A markdown file is accepted on any one of three grounds: its place in a tool folder, an extra
// root, or a global agent folder.
SourceResult<fs::path> resolve_agent_file(std::string_view path, const std::vector<ExtraAgentRoot>& extra_roots,
                                          const os::Environment& env) {
  if (path.empty()) return std::unexpected(invalid_input("Source path must not be empty"));
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(path), ec);
  if (ec) return std::unexpected(not_found(path));
  const fs::path parent = canonical.parent_path();
  // Just the direct parent is looked at: .claude/agents/a.md is known, .claude/agents/sub/a.md is
  // not, though the other two grounds accept deeper files.
  const bool known = named(parent, "agents") && is_tool_folder(parent.parent_path());
  bool extra = false;
  for (const auto& root : extra_roots) {
    if (path_within(canonical, root.folder)) {
      extra = true;
      break;
    }
  }
  if (!fs::is_regular_file(canonical, ec) || canonical.extension() != ".md") return std::unexpected(not_found(path));
  if (known || extra || is_global_agent_file(canonical, env)) return canonical;
  return std::unexpected(not_found(path));
}

SourceResult<fs::path> resolve_project_file(std::string_view path, const os::Environment& env) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(path), ec);
  if (ec) return std::unexpected(invalid_input(fmt::format("Project source \"{}\" not found", path)));
  fs::path folder;
  if (auto dir = projects_dir(env)) folder = canonical_or_same(*dir);
  // folder stays empty when the projects folder cannot be determined. Without the empty test, the
  // prefix comparison would then accept any path.
  if (folder.empty() || !components_start_with(canonical, folder)) {
    return std::unexpected(
        invalid_input(fmt::format("Path \"{}\" is not a project source", base::to_valid_utf8(canonical.native()))));
  }
  if (canonical.extension() != ".md") {
    return std::unexpected(invalid_input(fmt::format("Path \"{}\" is not a markdown file", path)));
  }
  if (!fs::is_regular_file(canonical, ec)) {
    return std::unexpected(invalid_input(fmt::format("Project source \"{}\" not found", path)));
  }
  return canonical;
}

}  // namespace tovan::sources
