/*
 * Finds recipe and agent files in a fixed list of folders and turns them into Source records.
 * discover_sources passes one output list and one set of seen names through each folder scan, so
 * the order of the scans decides which source keeps a name. Recipes are named by file stem and
 * agents by their front matter, yet both share that set, so a recipe can hide an agent of the same
 * name. The remaining functions describe parameters, read the recipe stored in a session, and
 * build or sort records.
 */
#include "tovan/summon/summon_sources.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <tovan/base/text.hpp>

#include <tovan/config/paths.hpp>
#include <tovan/log/log.hpp>
#include <tovan/recipe/recipe_decode.hpp>
#include <tovan/sources/markdown_source.hpp>

namespace tovan::summon {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tovan::agents::platform_extensions::summon";

using Seen = std::set<std::string>;

// The folder's entries with the extension, as canonical folder / file name; none when
// the folder cannot be resolved or listed.
std::vector<fs::path> entries_with(const fs::path& folder, std::initializer_list<std::string_view> extensions) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec) return {};
  fs::directory_iterator it(canonical, ec);
  if (ec) return {};
  std::vector<fs::path> out;
  // The error_code form of increment keeps a failing listing from throwing; entries gathered
  // before the failure are still returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path name = it->path().filename();
    // ".yaml" alone is a hidden file without an extension.
    const std::string ext = name.extension().string();
    // The extension includes its dot, so ".yaml" with 5 characters matches "yaml" with 4. The
    // length test also keeps substr(1) away from an empty extension, where it would throw.
    // Matching is case-sensitive: "a.YAML" is skipped.
    if (std::none_of(extensions.begin(), extensions.end(),
                     [&](std::string_view e) { return ext.size() == e.size() + 1 && ext.substr(1) == e; })) {
      continue;
    }
    out.push_back(canonical / name);
  }
  return out;
}

// Quiet drops the warning for files that merely lack a recipe field. It is set for the working
// folder itself, where ordinary YAML and JSON files are likely to lie beside recipes.
void scan_recipe_folder(const fs::path& folder, bool quiet, std::vector<Source>& out, Seen& seen) {
  for (const auto& path : entries_with(folder, {"yaml", "json"})) {
    std::string name = path.stem().string();
    // deploy.yaml and deploy.json share the name deploy, so the second is skipped without being
    // read once the first has loaded.
    if (seen.contains(name)) continue;
    auto text = sources::read_source_text(path);
    if (!text) {
      log::warn(kTarget, fmt::format("Failed to read recipe {}: {}", path.string(), text.error().message()));
      continue;
    }
    auto recipe = recipe::recipe_from_content(*text);
    if (!recipe) {
      const std::string why = recipe.error().message();
      if (quiet && why.find("missing field") != std::string::npos) continue;
      log::warn(kTarget, fmt::format("Failed to parse recipe {}: {}", path.string(), why));
      continue;
    }
    // A name is claimed only after the file parsed, so a broken recipe does not hide a good one in
    // a later folder. The insert must also come before the name is moved into the source.
    seen.insert(name);
    out.push_back(make_source(SourceKind::Recipe, std::move(name), recipe->description,
                              recipe->instructions.value_or(""), path.string()));
  }
}

void scan_agent_folder(const fs::path& folder, std::vector<Source>& out, Seen& seen) {
  for (const auto& path : entries_with(folder, {"md"})) {
    auto text = sources::read_source_text(path);
    if (!text) {
      log::warn(kTarget, fmt::format("Failed to read agent file {}: {}", path.string(), text.error().message()));
      continue;
    }
    auto split = sources::parse_frontmatter(*text);
    // Two layers: an empty optional means no front matter at all, while an inner error means front
    // matter that could not be decoded.
    if (!split) continue;  // no front matter
    if (!*split) {
      const std::string why = split->error().message();
      // Markdown whose front matter lacks a required field is passed over silently, as it need not
      // be an agent file.
      if (why.find("missing field") == std::string::npos) {
        log::warn(kTarget, fmt::format("Failed to parse agent file {}: {}", path.string(), why));
      }
      continue;
    }
    auto& [front, body] = **split;
    if (front.name.empty()) continue;  // a front matter without a name is no agent
    std::optional<std::string> model;
    if (auto m = front.properties.find("model"); m != front.properties.end() && m->is_string()) {
      model = m->get<std::string>();
    }
    // The file's own description comes first, then one made from the model, so a model "m1" gives
    // "Agent (m1)"; without either it is plain "Agent".
    std::string description = !front.description.empty() ? front.description
                              : model                     ? fmt::format("Agent ({})", *model)
                                                          : std::string("Agent");
    nlohmann::ordered_json properties = nlohmann::ordered_json::object();
    if (model) properties["model"] = *model;
    // The name comes from the file's content, so duplicates can only be detected after parsing,
    // unlike recipes, which are checked by stem before reading.
    if (!seen.insert(front.name).second) continue;
    out.push_back(make_source(SourceKind::Agent, front.name, std::move(description),
                              std::string(base::trim_whitespace(body)), path.string()));
    // make_source does not take properties, so they are set on the element just added.
    out.back().properties = std::move(properties);
  }
}

}  // namespace

std::string_view kind_text(SourceKind kind) {
  switch (kind) {
    case SourceKind::Skill:
      return "skill";
    case SourceKind::BuiltinSkill:
      return "builtin skill";
    case SourceKind::Recipe:
      return "recipe";
    case SourceKind::Subrecipe:
      return "subrecipe";
    case SourceKind::Agent:
      return "agent";
    case SourceKind::Project:
      return "project";
  }
  // Reached only by a value outside the enumerators.
  return "recipe";
}

std::vector<Source> discover_sources(const fs::path& working_dir) {
  std::vector<Source> out;
  Seen seen;
  std::optional<fs::path> home;
  // An empty HOME counts as unset; otherwise the home folders below would become relative paths.
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') home = fs::path(h);
  auto config_dir = config::paths::Paths::dir(config::paths::DirType::Config);

  // The order of scans is the precedence: working folder, then TOVAN_RECIPE_PATH, then home and
  // configuration folders. Moving a line changes which of two sources with the same name is
  // visible.
  scan_recipe_folder(working_dir, true, out, seen);
  scan_recipe_folder(working_dir / ".tovan" / "recipes", false, out, seen);
  scan_recipe_folder(working_dir / ".agents" / "recipes", false, out, seen);
  scan_agent_folder(working_dir / ".tovan" / "agents", out, seen);
  scan_agent_folder(working_dir / ".claude" / "agents", out, seen);
  scan_agent_folder(working_dir / ".agents" / "agents", out, seen);
  if (const char* paths = std::getenv("TOVAN_RECIPE_PATH"); paths != nullptr) {
    std::string_view rest = paths;
    while (true) {
      // For "a;;b" the entries are "a", an empty one that is skipped, and "b". The last entry has
      // no separator, so cut is npos, substr takes the rest and the loop ends after scanning it.
      const auto cut = rest.find(';');
      const std::string_view entry = rest.substr(0, cut);
      if (!entry.empty()) scan_recipe_folder(fs::path(entry), false, out, seen);
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }
  if (home) scan_recipe_folder(*home / ".tovan" / "recipes", false, out, seen);
  if (config_dir) scan_recipe_folder(*config_dir / "recipes", false, out, seen);
  if (home) scan_recipe_folder(*home / ".agents" / "recipes", false, out, seen);
  if (home) scan_agent_folder(*home / ".tovan" / "agents", out, seen);
  if (home) scan_agent_folder(*home / ".agents" / "agents", out, seen);
  if (config_dir) scan_agent_folder(*config_dir / "agents", out, seen);
  if (home) scan_agent_folder(*home / ".claude" / "agents", out, seen);
  return out;
}

// A key "env" with default "dev" and options dev and prod adds, after its type and requirement,
// the text: , default: "dev", options: [dev, prod]: and then the description. An empty list leaves
// only the heading.
std::string describe_parameters(const std::vector<recipe::RecipeParameter>& parameters) {
  std::string out = "Parameters:";
  for (const auto& p : parameters) {
    out += fmt::format("\n  - {} ({}, {})", p.key, recipe::name_of(p.input_type), recipe::name_of(p.requirement));
    if (p.default_value) out += fmt::format(", default: \"{}\"", *p.default_value);
    if (p.options && !p.options->empty()) out += fmt::format(", options: [{}]", fmt::join(*p.options, ", "));
    out += fmt::format(": {}", p.description);
  }
  return out;
}

// A stored value that is not an object or does not decode gives no value and no warning, so
// callers cannot tell a damaged recipe from none.
std::optional<recipe::Recipe> stored_recipe(const std::optional<json::Value>& stored) {
  if (!stored || !stored->is_object()) return std::nullopt;
  auto decoded = recipe::recipe_from_value(*stored);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::vector<recipe::SubRecipe> stored_sub_recipes(const std::optional<json::Value>& stored) {
  auto r = stored_recipe(stored);
  if (!r || !r->sub_recipes) return {};
  // The decoded recipe is a local copy, so its list can be moved out without touching the stored
  // value.
  return std::move(*r->sub_recipes);
}

Source make_source(SourceKind kind, std::string name, std::string description, std::string content, std::string path) {
  Source s;
  s.kind = kind;
  s.name = std::move(name);
  s.description = std::move(description);
  s.content = std::move(content);
  s.path = std::move(path);
  return s;
}

// Kinds compare by their position in the enum, so reordering SourceKind reorders listings. Names
// compare by byte, which puts "Zeta" before "alpha"; entries equal in both keep their discovery
// order.
void sort_sources(std::vector<Source>& sources) {
  std::stable_sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) {
    if (a.kind != b.kind) return static_cast<int>(a.kind) < static_cast<int>(b.kind);
    return a.name < b.name;
  });
}

}  // namespace tovan::summon
