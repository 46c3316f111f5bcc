#include "tovan/recipe/recipe_path_key.hpp"

namespace tovan::recipe {

std::filesystem::path recipe_path_key(const std::filesystem::path& path) {
  std::filesystem::path out;
  bool first = true;
  for (const auto& part : path) {
    // A "." leads a relative path only where it is written first.
    const bool skipped = part.empty() || (part == "." && !first);
    first = false;
    if (!skipped) out /= part;
  }
  return out;
}

}  // namespace tovan::recipe
