/*
 * Collects recipes and agents from a fixed sequence of folders into one list in which the first
 * file to claim a name wins. discover_sources runs the folder scans in order of precedence and
 * passes one Scan through them, so a name taken by a recipe also hides a later agent of that name,
 * and the reverse. A file that cannot be read or parsed is passed over, in many cases with a
 * warning, and the walk goes on. parse_agent_file works on text alone and leaves the path for its
 * caller to fill in.
 */
#include "tovan/sources/source_discovery.hpp"

#include <system_error>

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/config/paths.hpp>
#include <tovan/config/value_codec.hpp>
#include <tovan/config/yaml_value.hpp>
#include <tovan/frontmatter/split.hpp>
#include <tovan/log/log.hpp>
#include <tovan/os/user_folders.hpp>
#include <tovan/recipe/local_recipes.hpp>
#include <tovan/recipe/recipe_decode.hpp>
#include <tovan/skills/supporting_files.hpp>

#include "tovan/sources/log_target.hpp"
#include "tovan/sources/markdown_source.hpp"

namespace tovan::sources {

namespace {

namespace fs = std::filesystem;
using skills::Source;
using skills::SourceType;

// The key in seen is the file stem for a recipe and the frontmatter name for an agent; out keeps
// the order of discovery.
struct Scan {
  std::vector<Source> out;
  std::set<std::string> seen;
};

// Folder and name stay apart because read_source_file takes the root and the name below it as
// separate arguments.
struct Entry {
  fs::path folder;  // canonical
  std::string name;
  [[nodiscard]] fs::path path() const { return folder / name; }
};

// The folder's entries whose extension is one of `extensions`, in listing order; none when
// the folder cannot be resolved or listed.
std::vector<Entry> entries_with(const fs::path& folder, std::initializer_list<std::string_view> extensions) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec) return {};
  fs::directory_iterator it(canonical, ec);
  if (ec) return {};
  std::vector<Entry> out;
  // A failure midway ends the listing without throwing, and the entries gathered up to then are
  // still returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path name = it->path().filename();
    // ".yaml" alone is a hidden file without an extension.
    const std::string ext = name.extension().native();
    for (std::string_view e : extensions) {
      // extension() keeps its dot, so ".yaml" (5) is measured against "yaml" (4 + 1). The size
      // test also has to come first: substr(1) on the empty extension of a file such as README
      // would throw. Case counts, so ".YAML" does not match.
      if (ext.size() == e.size() + 1 && std::string_view(ext).substr(1) == e) {
        out.push_back({canonical, name.native()});
        break;
      }
    }
  }
  return out;
}

std::string path_text(const fs::path& p) { return base::to_valid_utf8(p.native()); }

// The recipe is named after its file stem, so deploy.yaml and deploy.json compete for "deploy" and
// the one listed first wins. The name is claimed after parsing succeeds, which leaves it free for
// a later folder when this file is broken.
void scan_recipe_folder(const fs::path& folder, bool quiet, Scan& scan) {
  for (const auto& entry : entries_with(folder, {"yaml", "json"})) {
    std::string name = fs::path(entry.name).stem().native();
    if (!base::is_valid_utf8(name) || scan.seen.contains(name)) continue;
    const std::string path = path_text(entry.path());
    auto text = skills::supporting_files::read_source_file(entry.folder, base::to_valid_utf8(entry.name));
    if (!text) {
      log::warn(kLogTarget, fmt::format("Failed to read recipe {}: {}", path, text.error()));
      continue;
    }
    auto recipe = recipe::recipe_from_content(*text);
    if (!recipe) {
      const std::string why = recipe.error().message();
      // The working folder's own YAML and JSON files (manifests, workflows) name no recipe
      // fields: passed over there, reported in a recipe folder.
      if (quiet && why.find("missing field") != std::string::npos) continue;
      log::warn(kLogTarget, fmt::format("Failed to parse recipe {}: {}", path, why));
      continue;
    }
    scan.seen.insert(name);
    Source s;
    s.type = SourceType::recipe;
    s.name = std::move(name);
    s.description = recipe->description;
    s.content = recipe->instructions.value_or("");
    s.path = path;
    s.writable = true;
    scan.out.push_back(std::move(s));
  }
}

// An agent's name stands inside the file, so unlike a recipe it must be read and parsed before a
// duplicate can be noticed.
void scan_agent_folder(const fs::path& folder, Scan& scan) {
  for (const auto& entry : entries_with(folder, {"md"})) {
    const std::string path = path_text(entry.path());
    auto text = skills::supporting_files::read_source_file(entry.folder, base::to_valid_utf8(entry.name));
    if (!text) {
      log::warn(kLogTarget, fmt::format("Failed to read agent file {}: {}", path, text.error()));
      continue;
    }
    auto parsed = parse_agent_file(*text);
    if (parsed.error) {
      log::warn(kLogTarget, fmt::format("Failed to parse agent file {}: {}", path, *parsed.error));
      continue;
    }
    // The insert both tests and claims the name. An outcome with neither agent nor error is
    // dropped here without a warning, and that test must precede the dereference.
    if (!parsed.agent || !scan.seen.insert(parsed.agent->name).second) continue;
    parsed.agent->path = path;
    scan.out.push_back(std::move(*parsed.agent));
  }
}

// Keeps three cases apart: an absent or null key gives an empty optional, a string gives its
// value, and a value that does not decode gives an error prefixed with the key.
std::expected<std::optional<std::string>, std::string> text_field(const config::YamlMapping& m, std::string_view key) {
  const config::YamlValue* v = m.find(key);
  if (v == nullptr || v->untagged().is_null()) return std::optional<std::string>();
  auto s = config::decode_value<std::string>(*v, config::ValueSource::Yaml);
  if (!s) return std::unexpected(std::string(key) + ": " + s.error());
  return std::optional<std::string>(std::move(*s));
}

}  // namespace

// Returns an agent, an error, or neither; neither means that the text does not claim to be an
// agent, as with a markdown file without frontmatter.
AgentFileOutcome parse_agent_file(std::string_view text) {
  auto split = frontmatter::split_frontmatter(text);
  if (!split) return {};
  auto& [front, body] = *split;
  config::YamlValue doc;
  if (!front.empty()) {
    auto parsed = config::parse_yaml(front);
    if (!parsed) return {std::nullopt, parsed.error()};
    doc = std::move(*parsed);
  }
  const config::YamlValue& root = doc.untagged();
  // An empty frontmatter holds no keys, so its name is missing.
  if (root.is_null()) return {};
  const config::YamlMapping* m = root.as_mapping();
  if (m == nullptr) return {std::nullopt, "invalid type: " + config::describe_kind(root) + ", expected struct AgentMetadata"};
  auto name = text_field(*m, "name");
  if (!name) return {std::nullopt, name.error()};
  if (!*name) return {};  // missing field `name`: no agent, and no complaint
  auto description = text_field(*m, "description");
  if (!description) return {std::nullopt, description.error()};
  auto model = text_field(*m, "model");
  if (!model) return {std::nullopt, model.error()};
  Source s;
  s.type = SourceType::agent;
  s.name = std::move(**name);
  s.content = std::move(body);
  if (*description) {
    s.description = std::move(**description);
  } else {
    // Without a description, a model called "fast" yields "Agent (fast)".
    s.description = *model ? fmt::format("Agent ({})", **model) : std::string("Agent");
  }
  if (*model) s.properties["model"] = **model;
  s.writable = true;
  return {std::move(s), std::nullopt};
}

// The order of the calls is the precedence: working folder, recipe path entries, then the home and
// configuration folders. Moving a call changes which of two files with the same name is returned.
std::vector<Source> discover_sources(const fs::path& working_dir, const os::Environment& env) {
  Scan scan;
  std::optional<fs::path> home;
  if (auto h = os::home_folder(env)) home = *h;
  std::optional<fs::path> config_dir;
  if (auto c = config::paths::Paths::dir(config::paths::DirType::Config, env)) config_dir = *c;

  scan_recipe_folder(working_dir, /*quiet=*/true, scan);
  scan_recipe_folder(working_dir / ".tovan" / "recipes", false, scan);
  scan_recipe_folder(working_dir / ".agents" / "recipes", false, scan);
  scan_agent_folder(working_dir / ".tovan" / "agents", scan);
  scan_agent_folder(working_dir / ".claude" / "agents", scan);
  scan_agent_folder(working_dir / ".agents" / "agents", scan);
  for (const auto& entry : recipe::recipe_path_entries(env)) {
    if (!entry.empty()) scan_recipe_folder(fs::path(entry), false, scan);
  }
  if (home) scan_recipe_folder(*home / ".tovan" / "recipes", false, scan);
  if (config_dir) scan_recipe_folder(*config_dir / "recipes", false, scan);
  if (home) {
    scan_recipe_folder(*home / ".agents" / "recipes", false, scan);
    scan_agent_folder(*home / ".tovan" / "agents", scan);
    scan_agent_folder(*home / ".agents" / "agents", scan);
  }
  // Stands between the home scans because these agents rank below those in .agents but above those
  // in .claude.
  if (config_dir) scan_agent_folder(*config_dir / "agents", scan);
  if (home) scan_agent_folder(*home / ".claude" / "agents", scan);
  // out is a member of a local, not a local itself, so without the move it would be copied.
  return std::move(scan.out);
}

}  // namespace tovan::sources
