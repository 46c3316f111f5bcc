/*
 * Locates and reads a plugin's manifest and turns its skills declaration into folders.
 * read_manifest picks the file with find_manifest, loads it through read_utf8_file, which refuses
 * oversized or non-UTF-8 content, and fills in a name when the manifest gives none. The skills
 * value stays raw JSON at that point; resolve_skill_paths parses it afterwards, checks every
 * declared path and drops duplicates. No state is kept between calls, and the resolved folders
 * need not exist, so callers have to test for them.
 */
#include "tovan/plugins/open_plugins_manifest.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/json/json.hpp>

#include "tovan/base/json.hpp"
#include "tovan/base/try.hpp"

namespace tovan::plugins::formats::open_plugins {

namespace {

namespace fs = std::filesystem;

// 8,388,608 bytes. The check is a strict "greater than", so a file of exactly this size is still
// accepted.
constexpr std::size_t kMaxPluginFileBytes = 8 * 1024 * 1024;

std::string path_text(const fs::path& p) { return base::to_valid_utf8(p.native()); }

std::string os_error_text(int code) { return std::system_category().message(code) + " (os error " + std::to_string(code) + ")"; }

}  // namespace

Result<std::string> read_utf8_file(const fs::path& file) {
  const std::string shown = "`" + path_text(file) + "`";
  // The deleter closes the file on every return below; it does not run when fopen gave null.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!in) {
    return std::unexpected(Error::with_causes("failed to open file " + shown, {os_error_text(errno)}));
  }
  std::string text;
  char buffer[8192];
  while (true) {
    // A short count means end of file or a read error. Both leave the loop, and ferror tells them
    // apart afterwards.
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, in.get());
    text.append(buffer, n);
    // A plugin's files are a few kilobytes; one without end must not cost the machine.
    if (text.size() > kMaxPluginFileBytes) {
      return std::unexpected(Error::with_causes(
          "failed to read from file " + shown,
          {fmt::format("the file is larger than the limit of {} bytes", kMaxPluginFileBytes)}));
    }
    if (n < sizeof buffer) break;
  }
  if (std::ferror(in.get())) {
    return std::unexpected(Error::with_causes("failed to read from file " + shown, {os_error_text(errno)}));
  }
  // Checked on the whole text, not per buffer, since a multi-byte character may straddle two
  // reads.
  if (!base::is_valid_utf8(text)) {
    return std::unexpected(Error::with_causes("failed to read from file " + shown, {"stream did not contain valid UTF-8"}));
  }
  return text;
}

namespace {

json::Result<OpenPluginsManifest> decode_manifest(const json::Node& node) {
  json::ObjectReader r(node, "struct OpenPluginsManifest", {.positional = false});
  OpenPluginsManifest out;
  out.name = r.optional<std::string>("name");
  out.version = r.optional<std::string>("version");
  // Kept undecoded because a declaration may be a string, an array or an object;
  // parse_component_paths sorts out the shape later.
  out.skills = r.optional<Json>("skills");
  out.mcp_servers = r.optional<Json>("mcpServers");
  return r.finish(std::move(out));
}

// The last non-empty piece of the source once its trailing slashes and ".git"s are gone.
std::optional<std::string> name_from_source(std::string_view source) {
  while (source.ends_with('/')) source.remove_suffix(1);
  while (source.ends_with(".git")) source.remove_suffix(4);
  // "org/repo.git/" is first cut to "org/repo", and the last piece is "repo". "repo/.git" is cut
  // to "repo/", whose empty last piece is skipped, so the result is again "repo". A source of
  // slashes alone yields nothing.
  std::optional<std::string> last;
  std::size_t start = 0;
  while (start <= source.size()) {
    std::size_t slash = source.find('/', start);
    if (slash == std::string_view::npos) slash = source.size();
    if (slash > start) last = std::string(source.substr(start, slash - start));
    start = slash + 1;
  }
  return last;
}

// The first element that is not a string fails the whole list; an empty array gives an empty list.
std::expected<std::vector<std::string>, std::string> string_array(const Json& array) {
  std::vector<std::string> out;
  for (const Json& element : array) {
    if (!element.is_string()) return std::unexpected("Open Plugins component paths must be strings");
    out.push_back(element.get<std::string>());
  }
  return out;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // links followed
}

}  // namespace

// Compares step by step without touching the disk: "a/b", "a/b/" and "a/./b" are equal. Steps of
// ".." are compared as written and links are not resolved.
bool same_path(const fs::path& a, const fs::path& b) {
  auto steps = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const fs::path& step : p) {
      if (step.empty() || step == ".") continue;
      out.push_back(step);
    }
    return out;
  };
  return steps(a) == steps(b);
}

// The first location that holds a regular file wins, and the later ones are not looked at, even if
// the chosen manifest turns out to be broken.
std::optional<fs::path> find_manifest(const fs::path& plugin_dir) {
  for (const fs::path& relative : {fs::path(".tovan-plugin") / "plugin.json", fs::path(".plugin") / "plugin.json",
                                  fs::path("plugin.json")}) {
    fs::path candidate = plugin_dir / relative;
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// A missing manifest is no error, an unreadable or malformed one is. On success the name is set
// and not empty.
Result<OpenPluginsManifest> read_manifest(const fs::path& plugin_dir, std::string_view source) {
  OpenPluginsManifest manifest;
  if (auto file = find_manifest(plugin_dir)) {
    TOVAN_TRY(auto text, read_utf8_file(*file));
    auto parsed = json::from_text_with(text, &decode_manifest);
    if (!parsed) {
      return std::unexpected(Error::with_causes("Failed to parse " + path_text(*file), {parsed.error().text()}));
    }
    manifest = std::move(*parsed);
  }
  // An empty name counts as missing. The fallbacks are the source, then the folder's name, then
  // the fixed word "plugin".
  if (!manifest.name || manifest.name->empty()) {
    if (auto from_source = name_from_source(source)) {
      // The folder test below uses parent_path because a path with a trailing slash has no
      // filename: "/p/notes/" becomes "/p/notes", which gives "notes".
      manifest.name = std::move(from_source);
    } else if (const std::string folder = (plugin_dir.has_filename() ? plugin_dir : plugin_dir.parent_path())
                                               .filename()
                                               .native();
               !folder.empty() && base::is_valid_utf8(folder)) {
      manifest.name = folder;
    } else {
      manifest.name = "plugin";
    }
  }
  return manifest;
}

// Accepts null, one string, an array of strings, or an object with optional "paths" and
// "exclusive". Null and an empty object both add no paths.
std::expected<ComponentPaths, std::string> parse_component_paths(const Json& value) {
  ComponentPaths out;
  if (value.is_null()) return out;
  if (value.is_string()) {
    out.paths.push_back(value.get<std::string>());
    return out;
  }
  if (value.is_array()) {
    TOVAN_TRY(auto paths, string_array(value));
    out.paths = std::move(paths);
    return out;
  }
  if (value.is_object()) {
    // An absent "paths" is fine, but a null one is refused, since it is neither string nor array.
    if (auto paths = value.find("paths"); paths != value.end()) {
      if (paths->is_string()) {
        out.paths.push_back(paths->get<std::string>());
      } else if (paths->is_array()) {
        TOVAN_TRY(auto listed, string_array(*paths));
        out.paths = std::move(listed);
      } else {
        return std::unexpected("Open Plugins component paths must be a string or array of strings");
      }
    }
    if (auto exclusive = value.find("exclusive"); exclusive != value.end()) {
      if (!exclusive->is_boolean()) return std::unexpected("Open Plugins component exclusive setting must be a boolean");
      out.exclusive = exclusive->get<bool>();
    }
    return out;
  }
  return std::unexpected("Open Plugins component paths must be a string, array, or object");
}

// Purely textual, so the path need not exist. The text comes back unchanged, ready to be joined to
// the plugin folder.
std::expected<std::string, std::string> check_component_path(std::string_view path) {
  if (!path.starts_with("./")) {
    return std::unexpected("Open Plugins component paths must start with './': " + std::string(path));
  }
  bool leaves = fs::path(path).is_absolute();
  std::size_t start = 0;
  while (!leaves && start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    // Only a whole step of ".." is refused: "./a/../b" fails, "./a..b" passes. Backslashes split
    // steps too, so "./a\..\b" fails on every platform.
    leaves = path.substr(start, end - start) == "..";
    start = end + 1;
  }
  if (leaves) {
    return std::unexpected("Open Plugins component paths must stay within the plugin: " + std::string(path));
  }
  return std::string(path);
}

// The order of the result is the default folder first, then the declared paths in the order given.
// One bad path fails the whole declaration.
std::expected<std::vector<fs::path>, std::string> resolve_skill_paths(const fs::path& plugin_dir,
                                                                     const std::optional<Json>& declaration) {
  ComponentPaths declared;
  if (declaration) {
    TOVAN_TRY(auto parsed, parse_component_paths(*declaration));
    declared = std::move(parsed);
  }
  std::vector<fs::path> candidates;
  // "exclusive" drops the default folder. A declaration of "./extra" gives skills and extra; the
  // same path with exclusive set to true gives extra alone.
  if (!declaration || !declared.exclusive) candidates.push_back(plugin_dir / "skills");
  for (const std::string& path : declared.paths) {
    TOVAN_TRY(auto checked, check_component_path(path));
    candidates.push_back(plugin_dir / checked);
  }
  std::vector<fs::path> unique;
  for (fs::path& candidate : candidates) {
    bool seen = false;
    // The first spelling is kept, so a declared "./skills/" is dropped in favour of the default
    // skills folder.
    for (const fs::path& kept : unique) seen = seen || same_path(kept, candidate);
    if (!seen) unique.push_back(std::move(candidate));
  }
  return unique;
}

}  // namespace tovan::plugins::formats::open_plugins
