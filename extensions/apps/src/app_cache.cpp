/*
 * Keeps apps as JSON files in one folder, one file per pair of server name and app URI, with
 * cache_key giving the file name. The constructor makes the folder and writes the default apps;
 * storing, listing and deleting then work on the files directly and share only folder_, so a
 * listing reads the disk afresh. For a default app, list_apps prefers the copy built into the
 * program to the one on disk. Failures come back as a CacheError, except in the constructor, which
 * drops them.
 */
#include "tovan/apps/app_cache.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <tovan/apps/default_apps.hpp>
#include <tovan/apps/log_target.hpp>
#include <tovan/base/text.hpp>
#include <tovan/config/paths.hpp>
#include <tovan/json/codec.hpp>
#include <tovan/log/log.hpp>
#include <tovan/os/atomic_file.hpp>
#include <tovan/os/private_paths.hpp>

#include "tovan/base/try.hpp"

namespace tovan::apps {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kClockUri = "ui://apps/clock";

CacheError from(std::error_code code) { return {code, code.message()}; }

// The cache holds what apps show the user: the owner's alone.
std::expected<void, CacheError> write_text(const fs::path& path, const std::string& text) {
  auto written = os::write_private_file(path, text);
  if (!written) {
    // A failure that carries no code becomes EIO, as a zero code would read as success in the
    // error's message.
    const std::error_code code = written.error().code ? written.error().code : std::error_code(EIO, std::generic_category());
    return std::unexpected(from(code));
  }
  return {};
}

std::error_code make_private_folder(const fs::path& folder) {
  auto made = os::create_private_folders(folder);
  // The empty code is how this function reports success, so a failure without a code must turn
  // into EIO or callers would carry on as if the folder existed.
  if (!made) return made.error().code ? made.error().code : std::error_code(EIO, std::generic_category());
  return {};
}

std::optional<std::string> read_text(const fs::path& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // The stream itself gives no reason for a failed open, so the text comes from errno, with EIO
    // when errno is zero.
    error = std::error_code(errno ? errno : EIO, std::generic_category()).message();
    return std::nullopt;
  }
  std::ostringstream s;
  s << in.rdbuf();
  // An empty file sets failbit on s and not on the input, so it passes here and goes on as empty
  // text.
  if (in.bad()) {
    error = "read failed";
    return std::nullopt;
  }
  // A file that is no UTF-8 text cannot be read, before anything tries to parse it.
  std::string text = std::move(s).str();
  if (!base::is_valid_utf8(text)) {
    error = "stream did not contain valid UTF-8";
    return std::nullopt;
  }
  return text;
}

// Only the name decides: "<anything>.json", the extension after the last dot.
bool is_cache_file(const fs::path& path) {
  auto name = path.filename().string();
  auto dot = name.rfind('.');
  // A leading dot is part of the name and starts no extension: ".json" is refused, "a.b.json" is
  // accepted and "a.JSON" is not.
  if (dot == std::string::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

bool names(const TovanApp& app, std::string_view extension) {
  return std::find(app.mcp_servers.begin(), app.mcp_servers.end(), extension) != app.mcp_servers.end();
}

std::expected<std::vector<fs::path>, CacheError> entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(from(ec));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(from(ec));
    out.push_back(it->path());
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if it were
  // done. This check keeps a partly read folder from passing for a full list.
  if (ec) return std::unexpected(from(ec));
  return out;
}

// Returns nothing both for an unreadable file and for one that does not parse. The flag lets
// list_apps log which file it skipped, while delete_extension_apps passes over it silently.
std::optional<TovanApp> read_app(const fs::path& path, bool warn) {
  std::string error;
  auto text = read_text(path, error);
  if (!text) {
    if (warn) log::warn(kLogTarget, fmt::format("Failed to read cached app from {}: {}", path.string(), error));
    return std::nullopt;
  }
  auto app = json::from_text<TovanApp>(*text);
  if (!app) {
    if (warn) log::warn(kLogTarget, fmt::format("Failed to parse cached app from {}: {}", path.string(), app.error().text()));
    return std::nullopt;
  }
  return std::move(*app);
}

}  // namespace

namespace {
fs::path cache_folder() {
  auto config = config::paths::Paths::dir(config::paths::DirType::Config);
  // Without a config directory the cache lands in the current working directory.
  return (config ? *config : fs::path(".")) / "mcp-apps-cache";
}
}  // namespace

AppCache::AppCache() : AppCache(cache_folder()) {}

AppCache::AppCache(fs::path folder) : folder_(std::move(folder)) {
  // Runs on each construction, so edits made to a default app's file are overwritten at the next
  // start. If the folder cannot be made the object still exists; store_app tries again and reports
  // the error.
  if (!make_private_folder(folder_)) write_default_apps();
}

void AppCache::write_default_apps() const {
  for (const auto& d : default_apps()) {
    auto app = default_app(d.uri);
    if (!app) continue;
    (void)write_text(default_app_path(d.uri), app->to_json_text());
  }
}

std::string AppCache::cache_key(std::string_view extension, std::string_view uri) {
  const std::string text = std::string(extension) + "::" + std::string(uri);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  // The extension stays readable in front of the hash, and the URI goes in only as hex digits, so
  // its slashes and colons never reach the file name. SHA-256 gives 32 bytes, hence 64 digits
  // after the underscore.
  std::string out = std::string(extension) + "_";
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

fs::path AppCache::default_app_path(std::string_view uri) const { return folder_ / (cache_key("apps", uri) + ".json"); }

std::expected<std::vector<TovanApp>, CacheError> AppCache::list_apps() const {
  std::vector<TovanApp> apps;
  std::error_code ec;
  if (fs::exists(folder_, ec)) {
    TOVAN_TRY(auto found, entries(folder_));
    for (const auto& path : found) {
      bool built_in = false;
      for (const auto& d : default_apps()) {
        // The comparison is on the path's spelling, which works because both sides are built from
        // the same folder_.
        if (path != default_app_path(d.uri)) continue;
        if (auto app = default_app(d.uri)) {
          apps.push_back(std::move(*app));
          // Set only once the built-in copy was really obtained. Otherwise the file falls through
          // to the normal read below, so the app can still be listed from disk.
          built_in = true;
        }
        break;
      }
      if (built_in || !is_cache_file(path)) continue;
      if (auto app = read_app(path, true)) apps.push_back(std::move(*app));
    }
  }
  // Catches entries read from files with other names that still claim a default URI under "apps".
  // It must come before the loop below, which adds a default app only if no entry stands for it
  // yet.
  refresh_default_apps(apps);
  for (const auto& d : default_apps()) {
    bool present = std::any_of(apps.begin(), apps.end(), [&](const TovanApp& a) { return a.uri == d.uri && names(a, "apps"); });
    if (present) continue;
    if (auto app = default_app(d.uri)) apps.push_back(std::move(*app));
  }
  return apps;
}

std::expected<void, CacheError> AppCache::store_app(const TovanApp& app) const {
  if (auto ec = make_private_folder(folder_)) return std::unexpected(from(ec));
  // An app with no servers writes no file and still succeeds. The first failed write ends the
  // loop, and files written before it stay.
  for (const auto& name : app.mcp_servers) {
    if (name == "apps" && is_default_app_uri(app.uri)) continue;
    // The text holds the whole app with its full server list, so the copies differ in file name
    // alone.
    const std::string text = app.to_json_text();
    if (auto written = write_text(folder_ / (cache_key(name, app.uri) + ".json"), text); !written) return written;
  }
  return {};
}

std::expected<void, CacheError> AppCache::delete_app(std::string_view extension, std::string_view uri) const {
  if (extension == "apps" && uri == kClockUri) {
    return std::unexpected(CacheError{std::make_error_code(std::errc::permission_denied), "Cannot delete bundled default app"});
  }
  // Removes the copy of this one extension; copies of the same app under other servers stay.
  const fs::path path = folder_ / (cache_key(extension, uri) + ".json");
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    return std::unexpected(CacheError{std::make_error_code(std::errc::no_such_file_or_directory),
                                      fmt::format("App not found in cache: {}::{}", extension, uri)});
  }
  // If the file vanished after the check above, remove returns false with no error code, and that
  // counts as deleted.
  if (!fs::remove(path, ec) && ec) return std::unexpected(from(ec));
  return {};
}

std::expected<std::size_t, CacheError> AppCache::delete_extension_apps(std::string_view extension) const {
  std::error_code ec;
  if (!fs::exists(folder_, ec)) return std::size_t{0};
  TOVAN_TRY(auto found, entries(folder_));
  std::size_t removed = 0;
  for (const auto& path : found) {
    if (!is_cache_file(path)) continue;
    auto app = read_app(path, false);
    // Matches on the server list inside the file, not on the file name's prefix. An app stored for
    // s1 and s2 has two files that both list s2, so deleting s2 removes the s1 copy too.
    if (!app || !names(*app, extension)) continue;
    if (extension == "apps" && app->uri == kClockUri) continue;
    // A file that cannot be removed is left out of the count and does not stop the rest.
    if (fs::remove(path, ec)) ++removed;
  }
  return removed;
}

}  // namespace tovan::apps
