/*
 * Installs a plugin from a repository URL or a ready checkout into the plugins folder.
 * install_from_url clones into a temporary folder, install_from_checkout picks one of two formats,
 * and that format's installer checks the manifest, the name and the skills before copying. The
 * copy is built in a staging folder inside the plugins folder, receives its install record there,
 * and is renamed to its final place last. A failure before the rename therefore leaves nothing
 * under the plugin's name, and RemoveOnExit clears the temporary folders on the way out.
 */
#include "tovan/plugins/installer.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include <tovan/base/text.hpp>
#include <tovan/json/json.hpp>
#include <tovan/os/random.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/plugins/install_metadata.hpp>
#include <tovan/plugins/mcp_servers.hpp>
#include <tovan/plugins/open_plugins_manifest.hpp>
#include <tovan/plugins/plugin_skills.hpp>

#include "tovan/base/try.hpp"

namespace tovan::plugins::formats {

namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& p) { return base::to_valid_utf8(p.native()); }

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

Error fs_error(std::string what, const std::error_code& ec) {
  return Error::with_causes(std::move(what), {os_error_text(ec)});
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool exists_at(const fs::path& p) {
  std::error_code ec;
  // Looks at the entry itself instead of a link's target, so a dangling link also counts as
  // present. The status call has to stand left of the && because it sets ec.
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The staging folder goes whatever the outcome.
struct RemoveOnExit {
  fs::path path;
  ~RemoveOnExit() {
    // An empty path means there is nothing to remove, which lets the guard be declared before its
    // folder exists.
    if (path.empty()) return;
    std::error_code ec;
    // The overload with an error code is used because a destructor must not throw; a folder that
    // can't be removed is left behind.
    fs::remove_all(path, ec);
  }
};

Result<void> create_folders(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fs_error("failed to create directory `" + path_text(dir) + "`", ec));
  return {};
}

Result<void> refuse_existing(const std::string& name, const fs::path& destination) {
  if (exists_at(destination)) {
    return std::unexpected(Error("Plugin '" + name + "' is already installed at " + path_text(destination)));
  }
  return {};
}

// The folder itself, then each of its sub-folders, offered to the skill reader.
Result<void> collect_from(const fs::path& plugin_dir, const fs::path& folder, std::vector<PluginSkill>& out) {
  if (auto read = read_plugin_skill(plugin_dir, folder, out); !read) return read;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(fs_error("failed to read directory `" + path_text(folder) + "`", ec));
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(fs_error("failed to read directory `" + path_text(folder) + "`", ec));
    entries.push_back(it->path());
  }
  // The search goes one level down: for the folder "skills", "skills/a" is offered to the reader
  // but "skills/a/b" is not. Plain files are passed over.
  for (const fs::path& entry : entries) {
    if (!is_folder(entry)) continue;
    if (auto read = read_plugin_skill(plugin_dir, entry, out); !read) return read;
  }
  return {};
}

// Directory iteration has no fixed order, so sorting makes the result repeatable. Skills with
// equal names keep the order in which they were found.
void sort_by_name(std::vector<PluginSkill>& skills) {
  std::stable_sort(skills.begin(), skills.end(),
                   [](const PluginSkill& a, const PluginSkill& b) { return a.name < b.name; });
}

// Copies the checkout to plugins_dir/<staging folder>/<name> and returns that path. Staging under
// plugins_dir, and not in the system's temporary folder, normally keeps the later rename within
// one file system, where it can move the whole tree without copying.
Result<fs::path> stage_copy(const fs::path& checkout, const fs::path& plugins_dir, const std::string& name,
                            RemoveOnExit& staging) {
  TOVAN_TRY(auto folder, create_staging_folder(plugins_dir));
  // Handed to the guard before the copy starts, so that a copy that fails halfway is removed as
  // well.
  staging.path = folder;
  fs::path staged = folder / name;
  TOVAN_TRY_VOID(copy_folder(checkout, staged));
  return staged;
}

Result<void> move_into_place(const fs::path& staged, const fs::path& destination) {
  std::error_code ec;
  fs::rename(staged, destination, ec);
  if (ec) {
    return std::unexpected(
        fs_error("failed to rename file from " + path_text(staged) + " to " + path_text(destination), ec));
  }
  return {};
}

Result<InstalledPlugin> install_open_plugins(std::string_view source, const fs::path& checkout,
                                             const fs::path& plugins_dir, bool auto_update,
                                             std::optional<SystemTime> last_update_check) {
  TOVAN_TRY(auto manifest, open_plugins::read_manifest(checkout, source));
  // A manifest without a name installs as "plugin", so a second nameless one in the same plugins
  // folder is refused as already installed.
  const std::string name = manifest.name.value_or("plugin");
  // Must come before the name is joined to plugins_dir: the check rules out slashes and "..",
  // which could otherwise lead outside that folder.
  TOVAN_TRY_VOID(check_open_plugins_name(name));
  TOVAN_TRY_VOID(create_folders(plugins_dir));
  const fs::path destination = plugins_dir / name;
  TOVAN_TRY_VOID(refuse_existing(name, destination));

  std::vector<PluginSkill> skills;
  auto folders = open_plugins::resolve_skill_paths(checkout, manifest.skills);
  if (!folders) return std::unexpected(Error(std::move(folders.error())));
  for (const fs::path& folder : *folders) {
    if (!is_folder(folder)) continue;
    TOVAN_TRY_VOID(collect_from(checkout, folder, skills));
  }
  // A SKILL.md at the top counts only when the checkout has no "skills" entry and the manifest
  // declares no skills; the whole plugin is then offered as a single skill.
  if (!exists_at(checkout / "skills") && !manifest.skills && is_file(checkout / "SKILL.md")) {
    TOVAN_TRY_VOID(read_plugin_skill(checkout, checkout, skills));
  }
  sort_by_name(skills);
  // Done ahead of staging, so that a bad server definition stops the install before anything is
  // copied.
  TOVAN_TRY_VOID(mcp_servers::validate_plugin_mcp_servers(checkout, manifest.mcp_servers));

  // Declared in this scope so that it outlives the rename. After a successful move only the
  // emptied staging folder is left for it to remove.
  RemoveOnExit staging;
  TOVAN_TRY(auto staged, stage_copy(checkout, plugins_dir, name, staging));
  InstalledPlugin out{
      name, manifest.version.value_or("unknown"), PluginFormat::OpenPlugins, std::string(source), destination, {}};
  for (const PluginSkill& skill : skills) {
    const std::string qualified = name + ":" + skill.name;
    // The new name is written into the staged copy, never into the checkout. Skill "lint" of
    // plugin "demo" becomes "demo:lint".
    TOVAN_TRY_VOID(qualify_skill_name(staged / skill.folder / "SKILL.md", qualified));
    // Paths are given under the destination, because the staged ones are gone once the function
    // returns. An empty folder is handled apart since joining an empty path would add a trailing
    // separator.
    out.skills.push_back({qualified, skill.folder.empty() ? destination : destination / skill.folder});
  }
  // Written before the move, so the plugin does not appear at its destination without a record.
  TOVAN_TRY_VOID(install::write_install_metadata(staged, source, format_name(PluginFormat::OpenPlugins),
                                                     auto_update, last_update_check));
  TOVAN_TRY_VOID(move_into_place(staged, destination));
  std::stable_sort(out.skills.begin(), out.skills.end(),
                   [](const ImportedSkill& a, const ImportedSkill& b) { return a.name < b.name; });
  return out;
}

Result<InstalledPlugin> install_gemini(std::string_view source, const fs::path& checkout, const fs::path& plugins_dir,
                                       bool auto_update, std::optional<SystemTime> last_update_check) {
  const fs::path file = checkout / "gemini-extension.json";
  TOVAN_TRY(auto text, open_plugins::read_utf8_file(file));
  auto manifest = parse_gemini_manifest(text);
  if (!manifest) {
    return std::unexpected(Error::with_causes("Failed to parse " + path_text(file), {manifest.error().message()}));
  }
  // The name becomes a folder name below, so it is checked before any path is built from it.
  TOVAN_TRY_VOID(check_gemini_name(manifest->name));
  TOVAN_TRY_VOID(create_folders(plugins_dir));
  const fs::path destination = plugins_dir / manifest->name;
  TOVAN_TRY_VOID(refuse_existing(manifest->name, destination));
  std::vector<PluginSkill> skills;
  if (is_folder(checkout / "skills")) {
    TOVAN_TRY_VOID(collect_from(checkout, checkout / "skills", skills));
  }
  sort_by_name(skills);
  // Unlike an Open Plugins checkout, which may have no skills at all, a Gemini one without skills
  // is refused, and this happens before the copy.
  if (skills.empty()) {
    return std::unexpected(Error("Plugin '" + manifest->name + "' does not contain any Gemini skills"));
  }
  RemoveOnExit staging;
  TOVAN_TRY(auto staged, stage_copy(checkout, plugins_dir, manifest->name, staging));
  TOVAN_TRY_VOID(install::write_install_metadata(staged, source, format_name(PluginFormat::Gemini), auto_update,
                                                     last_update_check));
  TOVAN_TRY_VOID(move_into_place(staged, destination));
  InstalledPlugin out{manifest->name, manifest->version, PluginFormat::Gemini, std::string(source), destination, {}};
  // Skill names stay as they were read, without the plugin prefix that the other format adds.
  for (const PluginSkill& skill : skills) out.skills.push_back({skill.name, destination / skill.folder});
  return out;
}

// A manifest settles the question at once. Without one, any of the four markers is enough unless
// gemini-extension.json is also there: a checkout with "commands" and that file is treated as
// Gemini. A "skills" folder alone is not a marker.
bool is_open_plugins(const fs::path& checkout) {
  if (open_plugins::find_manifest(checkout)) return true;
  for (const char* marker : {"hooks/hooks.json", "commands", "agents", ".mcp.json"}) {
    const fs::path p = checkout / marker;
    if (is_file(p) || is_folder(p)) return !is_file(checkout / "gemini-extension.json");
  }
  return false;
}

json::Result<GeminiManifest> decode_gemini(const json::Node& node) {
  json::ObjectReader r(node, "struct GeminiManifest");
  GeminiManifest out;
  out.name = r.required<std::string>("name");
  out.version = r.required<std::string>("version");
  return r.finish(std::move(out));
}

}  // namespace

// The returned text is stored in the install record, so changing it also changes what new records
// say.
std::string_view format_name(PluginFormat format) { return format == PluginFormat::Gemini ? "gemini" : "open-plugins"; }

Result<GeminiManifest> parse_gemini_manifest(std::string_view text) {
  auto parsed = json::from_text_with(text, &decode_gemini);
  if (!parsed) return std::unexpected(Error(parsed.error().text()));
  return std::move(*parsed);
}

// Applies the rules in order and returns the first one broken. "my.plugin-2" passes, "-a" fails on
// its first character, and "a--b" and "a..b" fail on the repeated sign, while the mixed pair in
// "a.-b" is accepted.
Result<void> check_open_plugins_name(std::string_view name) {
  const std::string shown = "Invalid Open Plugins name '" + std::string(name) + "'. ";
  if (name.empty() || name.size() > 64) return std::unexpected(Error(shown + "Names must be 1-64 characters"));
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  for (char c : name) {
    if (!lower_or_digit(c) && c != '-' && c != '.') {
      return std::unexpected(Error(shown + "Names may only contain lowercase letters, numbers, dashes, and periods"));
    }
  }
  // front and back need a name with at least one character, which the length test above ensures.
  if (!lower_or_digit(name.front()) || !lower_or_digit(name.back())) {
    return std::unexpected(Error(shown + "Names must start and end with a letter or number"));
  }
  if (name.find("--") != std::string_view::npos || name.find("..") != std::string_view::npos) {
    return std::unexpected(Error(shown + "Names must not contain consecutive dashes or periods"));
  }
  return {};
}

// Looser than the Open Plugins check: upper case, repeated dashes and any length pass. Periods and
// slashes do not, so the name stays a single folder below plugins_dir.
Result<void> check_gemini_name(std::string_view name) {
  if (name.empty()) return std::unexpected(Error("Gemini extension name must not be empty"));
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) {
      return std::unexpected(Error("Invalid Gemini extension name '" + std::string(name) +
                                   "'. Names may only contain letters, numbers, and dashes"));
    }
  }
  return {};
}

Result<InstalledPlugin> install_from_checkout(std::string_view source, const fs::path& checkout,
                                              const fs::path& plugins_dir, bool auto_update,
                                              std::optional<SystemTime> last_update_check) {
  // Tried first because is_open_plugins already weighs the two formats against each other; the
  // Gemini test below only sees checkouts it turned down.
  if (is_open_plugins(checkout)) {
    return install_open_plugins(source, checkout, plugins_dir, auto_update, last_update_check);
  }
  if (is_file(checkout / "gemini-extension.json")) {
    return install_gemini(source, checkout, plugins_dir, auto_update, last_update_check);
  }
  return std::unexpected(Error("No supported plugin format found"));
}

Result<InstalledPlugin> install_from_url(std::string_view url, bool auto_update, const fs::path& plugins_dir) {
  if (base::trim_whitespace(url).empty()) return std::unexpected(Error("Plugin source URL must not be empty"));
  TOVAN_TRY(auto temp, create_staging_folder(os::temp_folder()));
  // Takes charge of the folder before the clone runs, so a failed clone is cleared away too. The
  // installers copy out of the checkout, so nothing still needs it at return.
  RemoveOnExit cleanup{temp};
  const fs::path checkout = temp / "checkout";
  TOVAN_TRY_VOID(install::clone_repository(url, checkout));
  std::optional<SystemTime> checked;
  // The time is recorded only when automatic updates are on; otherwise the record holds null.
  if (auto_update) checked = std::chrono::system_clock::now();
  return install_from_checkout(url, checkout, plugins_dir, auto_update, checked);
}

// Makes a new folder with a random name under a parent that must already exist, and returns its
// path. The caller has to remove it.
Result<fs::path> create_staging_folder(const fs::path& parent) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 65536; ++attempt) {
    auto bytes = os::random_bytes(6);
    if (!bytes) return std::unexpected(os::to_error(bytes.error()));
    std::string name = ".tmp";
    // Each random byte picks one of the 62 characters by remainder: 200 % 62 is 14, which gives
    // "O". Six bytes make a name of ".tmp" plus six characters.
    for (std::uint8_t b : *bytes) name.push_back(kAlphabet[b % kAlphabet.size()]);
    const fs::path candidate = parent / name;
    std::error_code ec;
    // True means this call made the folder, so two processes can't both claim one name. A name
    // already taken leads to another attempt, while any other error ends the search.
    if (fs::create_directory(candidate, ec)) return candidate;
    if (ec && ec != std::errc::file_exists) {
      return std::unexpected(fs_error("failed to create directory `" + path_text(candidate) + "`", ec));
    }
  }
  return std::unexpected(Error("too many temporary files exist"));
}

// Copies a tree by calling itself for each sub-folder, creating the target folder first at every
// level. Hidden folders such as a clone's ".git" are copied like the rest. On failure, what was
// already copied stays for the caller to remove.
Result<void> copy_folder(const fs::path& from, const fs::path& to) {
  if (auto made = create_folders(to); !made) return made;
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) return std::unexpected(fs_error("failed to read directory `" + path_text(from) + "`", ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(fs_error("failed to read directory `" + path_text(from) + "`", ec));
    const fs::path source = it->path();
    const fs::path target = to / source.filename();
    // symlink_status describes the entry itself. With plain status a link would show up as its
    // target, and the test below would not catch it.
    const fs::file_status status = fs::symlink_status(source, ec);
    if (ec) return std::unexpected(fs_error("failed to read directory `" + path_text(from) + "`", ec));
    // A link could point anywhere on the machine: the installed copy never follows one.
    if (fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      if (auto copied = copy_folder(source, target); !copied) return copied;
      continue;
    }
    // Sockets, pipes and devices are left out; opening a pipe to copy it could block.
    if (!fs::is_regular_file(status)) continue;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      return std::unexpected(
          fs_error("failed to copy file from " + path_text(source) + " to " + path_text(target), ec));
    }
  }
  return {};
}

}  // namespace tovan::plugins::formats
