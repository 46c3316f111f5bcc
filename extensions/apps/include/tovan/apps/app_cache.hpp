#pragma once
// The apps gathered from extensions or imported, for front ends to list, export and
// delete: one JSON file per extension name and app URI in "mcp-apps-cache" of the
// configuration folder. The built-in apps always list in their built-in version and are
// never stored or deleted through it.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tovan/apps/app.hpp"

namespace tovan::apps {

struct CacheError {
  std::error_code code;
  std::string message;
};

class AppCache {
public:
  // Makes the folder and writes the built-in apps into it; never fails.
  AppCache();
  explicit AppCache(std::filesystem::path folder);

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  [[nodiscard]] std::expected<std::vector<TovanApp>, CacheError> list_apps() const;
  // One file for each of the app's servers.
  [[nodiscard]] std::expected<void, CacheError> store_app(const TovanApp& app) const;
  [[nodiscard]] std::expected<void, CacheError> delete_app(std::string_view extension, std::string_view uri) const;
  // Removes the apps that name the extension among their servers; the number removed.
  [[nodiscard]] std::expected<std::size_t, CacheError> delete_extension_apps(std::string_view extension) const;

  // "<extension>_" and the SHA-256 of "<extension>::<uri>" in lower-case hex.
  [[nodiscard]] static std::string cache_key(std::string_view extension, std::string_view uri);
  [[nodiscard]] std::filesystem::path default_app_path(std::string_view uri) const;

private:
  void write_default_apps() const;
  std::filesystem::path folder_;
};

}  // namespace tovan::apps
