/*
 * Maps recipe ids to file paths behind one mutex, with lookups returning copies that later changes
 * cannot touch.
 */
#include "tovan/acp/recipe_path_index.hpp"

namespace tovan::acp::server {

std::optional<std::filesystem::path> RecipePathIndex::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  if (auto it = paths_.find(id); it != paths_.end()) return it->second;
  return std::nullopt;
}

void RecipePathIndex::replace(Paths paths) {
  // Declared outside the locked block, so the old map is destroyed after the mutex is released and
  // freeing it holds up no other caller.
  Paths old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(paths_, std::move(paths));
  }
}

void RecipePathIndex::put(const std::string& id, std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  paths_[id] = std::move(path);
}

void RecipePathIndex::erase(const std::string& id) {
  std::lock_guard lock(mutex_);
  paths_.erase(id);
}

}  // namespace tovan::acp::server
