#pragma once
// Where agent programs are looked for: the configured TOVAN_SEARCH_PATHS, ~/.local/bin,
// npm's global bin folder when known, then the process PATH.

#include <filesystem>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"

namespace tovan::providers {

class SearchPaths {
public:
  // TOVAN_SEARCH_PATHS (a list of texts, empty when unset or invalid), then ~/.local/bin,
  // with "~" expanded in every entry.
  static SearchPaths builder();
  // Appends npm's global bin folder ($NPM_CONFIG_PREFIX/bin) when it is known.
  SearchPaths with_npm() &&;
  // The full path of the first executable file of that name on the list, then on PATH; a
  // name holding a '/' is taken from the current folder.
  [[nodiscard]] Result<std::filesystem::path> resolve(std::string_view name) const;

  [[nodiscard]] const std::vector<std::filesystem::path>& paths() const { return paths_; }

private:
  std::vector<std::filesystem::path> paths_;
};

}  // namespace tovan::providers
