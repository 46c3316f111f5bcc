/*
 * Lists local recipes as library entries, newest first, and finds the file behind a recipe id. A
 * lookup asks the cached index first and scans the disk only on a miss; that scan replaces the
 * whole index, so the ids it found can be answered from memory afterwards.
 */
#include "tovan/acp/recipe_library.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include <tovan/acp/server_agent.hpp>
#include <tovan/base/text.hpp>
#include <tovan/base/time.hpp>
#include <tovan/recipe/local_recipes.hpp>
#include <tovan/recipe/recipe_loading.hpp>

namespace tovan::acp::server {

namespace fs = std::filesystem;

namespace {

using Index = std::unordered_map<std::string, fs::path>;

Index index_of(const std::vector<RecipeLibraryEntry>& entries) {
  Index index;
  for (const auto& entry : entries) index[entry.id] = entry.file_path;
  return index;
}

}  // namespace

std::vector<RecipeLibraryEntry> scan_recipe_library() {
  std::vector<RecipeLibraryEntry> entries;
  for (auto& found : recipe::list_local_recipes()) {
    std::error_code ec;
    const auto written = fs::last_write_time(found.path, ec);
    // A file whose time cannot be read, such as one deleted since the listing, is left out without
    // failing the scan.
    if (ec) continue;
    const auto at = std::chrono::time_point_cast<SystemTime::duration>(std::chrono::file_clock::to_sys(written));
    RecipeLibraryEntry entry;
    entry.recipe = std::move(found.recipe);
    recipe::resolve_sub_recipe_paths(entry.recipe, found.path);
    entry.id = recipe::recipe_id(base::to_valid_utf8(found.path.string()));
    // Moved only now, since the sub-recipe paths and the id are derived from it.
    entry.file_path = std::move(found.path);
    entry.last_modified = format_rfc3339(at);
    entries.push_back(std::move(entry));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.last_modified > b.last_modified; });
  return entries;
}

async::Task<void> replace_recipe_index(AcpServerAgent& server, const std::vector<RecipeLibraryEntry>& entries) {
  server.recipe_path_cache->replace(index_of(entries));
  co_return;
}

async::Task<std::expected<fs::path, acp_protocol::Error>> find_recipe_path(AcpServerAgent& server, std::string id) {
  if (auto known = server.recipe_path_cache->find(id)) co_return std::move(*known);
  const auto entries = scan_recipe_library();
  std::optional<fs::path> found;
  for (const auto& entry : entries) {
    // There is no break: of two entries with the same id the last wins, as in index_of, so this
    // answer matches the cached one.
    if (entry.id == id) found = entry.file_path;
  }
  co_await replace_recipe_index(server, entries);
  if (!found) co_return std::unexpected(acp_protocol::invalid_params(Json("recipe not found: " + id)));
  co_return std::move(*found);
}

}  // namespace tovan::acp::server
