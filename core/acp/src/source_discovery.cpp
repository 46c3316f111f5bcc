/*
 * Finds recipes and agents in the folders of the project, the user and TOVAN_RECIPE_PATH and
 * returns them as one list of sources. discover_sources calls the two scanners folder by folder,
 * and both add to one Scan. The first source to take a name keeps it, so the order of those calls
 * is the order of precedence. Files that cannot be read or parsed are passed over, mostly with a
 * warning, and do not stop the scan.
 */
#include "tovan/acp/source_discovery.hpp"

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include <tovan/base/text.hpp>
#include <tovan/config/paths.hpp>
#include <tovan/config/yaml_value.hpp>
#include <tovan/log/log.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/os/user_folders.hpp>
#include <tovan/recipe/recipe_decode.hpp>

namespace tovan::acp::server {

namespace {

namespace fs = std::filesystem;
using skills::Source;
using skills::SourceType;

constexpr std::string_view target = "tovan::acp::server::source_discovery";
constexpr std::uintmax_t kMaxFileBytes = 1048576;

// seen holds the names of recipes and agents together, so an agent with the name of a recipe found
// earlier is left out, and the other way round.
struct Scan {
  std::vector<Source> out;
  std::set<std::string> seen;
};

// A regular file (not a link), at most 1 MiB, valid UTF-8.
std::optional<std::string> read_text(const fs::path& path, std::string& error) {
  std::error_code ec;
  // symlink_status looks at the entry itself; plain status would follow a link and accept its
  // target.
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(status)) {
    error = "not a regular file";
    return std::nullopt;
  }
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxFileBytes) {
    error = "supporting file exceeds the maximum encoded size of " + std::to_string(kMaxFileBytes) + " bytes";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that could not be opened leaves its fail bit on in. An empty file sets the fail bit on
  // text instead, so it passes and gives empty content.
  if (!in && !in.eof()) {
    error = "read failed";
    return std::nullopt;
  }
  std::string content = std::move(text).str();
  if (!base::is_valid_utf8(content)) {
    error = "not valid UTF-8";
    return std::nullopt;
  }
  return content;
}

// The folder's files with that extension, in listing order; nothing when it is missing.
std::vector<fs::path> files_with(const fs::path& folder, std::string_view extension) {
  std::vector<fs::path> out;
  std::error_code ec;
  // Resolves links in the folder's own path, so a linked folder is scanned and the sources carry
  // its real path. A missing folder fails here and gives an empty list.
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec) return out;
  fs::directory_iterator it(canonical, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path name = it->path().filename();
    const std::string ext = name.extension().string();
    // The extension comes with its dot, so ".yaml" is compared as "yaml". The comparison is exact:
    // "a.YAML" and "a.yml" are both passed over.
    if (ext.size() < 2 || std::string_view(ext).substr(1) != extension) continue;
    out.push_back(canonical / name);
  }
  return out;
}

// Within a folder yaml goes before json, so review.yaml hides review.json. quiet drops only the
// warning about missing fields; read failures and other parse errors are still logged.
void scan_recipes(const fs::path& folder, bool quiet, Scan& scan) {
  for (const char* ext : {"yaml", "json"}) {
    for (const auto& path : files_with(folder, ext)) {
      const std::string name = path.stem().string();
      if (!base::is_valid_utf8(name) || scan.seen.contains(name)) continue;
      std::string error;
      auto text = read_text(path, error);
      if (!text) {
        log::warn(target, "Failed to read recipe " + path.string() + ": " + error);
        continue;
      }
      auto recipe = recipe::recipe_from_content(*text);
      if (!recipe) {
        const std::string why = recipe.error().display_chain();
        if (!(quiet && why.find("missing field") != std::string::npos)) {
          log::warn(target, "Failed to parse recipe " + path.string() + ": " + why);
        }
        continue;
      }
      // The name is taken only after a successful parse, so a broken review.yaml leaves room for
      // review.json or for a later folder.
      scan.seen.insert(name);
      Source s;
      s.type = SourceType::recipe;
      s.name = name;
      s.description = recipe->description;
      s.content = recipe->instructions.value_or("");
      s.path = path.string();
      s.writable = true;
      scan.out.push_back(std::move(s));
    }
  }
}

void scan_agents(const fs::path& folder, Scan& scan) {
  for (const auto& path : files_with(folder, "md")) {
    std::string error;
    auto text = read_text(path, error);
    if (!text) {
      log::warn(target, "Failed to read agent file " + path.string() + ": " + error);
      continue;
    }
    auto source = parse_agent_file(*text);
    // An agent's name stands inside the file, so unlike a recipe it has to be read and parsed
    // before a duplicate can be noticed.
    if (!source || scan.seen.contains(source->name)) continue;
    scan.seen.insert(source->name);
    source->path = path.string();
    scan.out.push_back(std::move(*source));
  }
}

// A missing key, a null and a value that is not a string all give nothing.
std::optional<std::string> text_field(const config::YamlMapping& m, std::string_view key) {
  const config::YamlValue* v = m.find(key);
  if (!v || v->untagged().is_null()) return std::nullopt;
  if (const auto* s = v->untagged().as_string()) return *s;
  return std::nullopt;
}

// Empty parts are kept: "a::b" split at ":" gives "a", "" and "b", and empty text gives one empty
// part. The separator must not be empty, or start would never advance.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

}  // namespace

std::optional<Source> parse_agent_file(std::string_view text) {
  // "---\nname: x\n---\nHi" splits into "", the front matter and the body, hence at least three
  // parts. Whatever precedes the first separator is ignored.
  const auto parts = split(text, "---");
  if (parts.size() < 3) return std::nullopt;
  const std::string front(base::trim_whitespace(parts[1]));
  // Empty front matter is read as an empty mapping, so it ends at the missing name below.
  auto mapping = config::parse_yaml_mapping(front.empty() ? std::string_view("{}") : std::string_view(front));
  if (!mapping) {
    log::warn(target, "Failed to parse agent file: " + mapping.error());
    return std::nullopt;
  }
  auto name = text_field(*mapping, "name");
  // Without a name the file is no agent; it is passed over quietly.
  if (!name) return std::nullopt;
  std::string body;
  for (std::size_t i = 2; i < parts.size(); ++i) {
    // Puts back the separators that split took out of the body: parts "A" and "B" become "A---B"
    // again.
    if (i > 2) body += "---";
    body += parts[i];
  }
  Source s;
  s.type = SourceType::agent;
  s.name = std::move(*name);
  s.content = std::string(base::trim_whitespace(body));
  const auto model = text_field(*mapping, "model");
  if (auto description = text_field(*mapping, "description")) {
    s.description = std::move(*description);
  } else {
    s.description = model ? "Agent (" + *model + ")" : "Agent";
  }
  if (model) s.properties["model"] = *model;
  s.writable = true;
  return s;
}

std::vector<Source> discover_sources(const fs::path& working_dir) {
  Scan scan;
  const auto& env = os::process_environment();
  auto home = os::home_folder(env);
  auto config_dir = config::paths::Paths::dir(config::paths::DirType::Config, env);

  // The working directory may hold any yaml or json file, so a file that merely lacks recipe
  // fields is no reason for a warning there.
  scan_recipes(working_dir, /*quiet=*/true, scan);
  scan_recipes(working_dir / ".tovan" / "recipes", false, scan);
  scan_recipes(working_dir / ".agents" / "recipes", false, scan);
  scan_agents(working_dir / ".tovan" / "agents", scan);
  scan_agents(working_dir / ".claude" / "agents", scan);
  scan_agents(working_dir / ".agents" / "agents", scan);
  // Split like PATH on this platform.
  if (auto path = env.get("TOVAN_RECIPE_PATH"); path && base::is_valid_utf8(*path)) {
    for (const auto& entry : split(*path, ":")) {
      // An empty entry, as in "/a::/b", names no folder and is skipped.
      if (!entry.empty()) scan_recipes(entry, false, scan);
    }
  }
  if (home) scan_recipes(*home / ".tovan" / "recipes", false, scan);
  if (config_dir) scan_recipes(*config_dir / "recipes", false, scan);
  if (home) {
    scan_recipes(*home / ".agents" / "recipes", false, scan);
    scan_agents(*home / ".tovan" / "agents", scan);
    scan_agents(*home / ".agents" / "agents", scan);
  }
  if (config_dir) scan_agents(*config_dir / "agents", scan);
  if (home) scan_agents(*home / ".claude" / "agents", scan);
  // out is a member of a local, which a plain return would copy; the move avoids that.
  return std::move(scan.out);
}

}  // namespace tovan::acp::server
