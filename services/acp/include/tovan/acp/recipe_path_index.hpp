#pragma once
// Recipe ids to the files they name, as the last scan of the recipe library found them and
// as saves and deletions changed them since; never stored. A plain mutex, held only for one
// lookup or change.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tovan::acp::server {

class RecipePathIndex {
public:
  using Paths = std::unordered_map<std::string, std::filesystem::path>;

  [[nodiscard]] std::optional<std::filesystem::path> find(const std::string& id) const;
  void replace(Paths paths);
  void put(const std::string& id, std::filesystem::path path);
  void erase(const std::string& id);

private:
  mutable std::mutex mutex_;
  Paths paths_;
};

}  // namespace tovan::acp::server
