#pragma once
// Where agent programs and extension commands are looked for: the configured
// TOVAN_SEARCH_PATHS, ~/.local/bin, npm's global bin folder when asked for, then the
// process PATH. The same list is the PATH their children get.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"

namespace tovan::search_paths {

class SearchPaths {
public:
  // TOVAN_SEARCH_PATHS (a list of texts, empty when unset or invalid), then ~/.local/bin,
  // with "~" expanded in every entry. Read afresh on every call.
  static SearchPaths builder();
  // Appends npm's global bin folder ($NPM_CONFIG_PREFIX/bin) when it is known.
  SearchPaths with_npm() &&;
  // The PATH value for a child: the entries, then the inherited PATH, joined with ":".
  // An entry holding ":" cannot be written and fails the call.
  [[nodiscard]] Result<std::string> path() const;
  // The full path of the first executable file of that name in the folders of path(); a
  // name holding a '/' is taken as it is, relative to the current folder.
  [[nodiscard]] Result<std::filesystem::path> resolve(std::string_view name) const;

  [[nodiscard]] const std::vector<std::filesystem::path>& paths() const { return paths_; }

private:
  std::vector<std::filesystem::path> paths_;
};

}  // namespace tovan::search_paths
