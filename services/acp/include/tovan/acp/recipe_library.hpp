#pragma once
// The recipe library as ACP clients see it: every recipe file of the search folders
// under a short id derived from its path, and the connection's index from id to path.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <tovan/acp/server_state.hpp>
#include <tovan/acp_protocol/errors.hpp>
#include <tovan/acp_protocol/connection.hpp>
#include <tovan/recipe/recipe.hpp>

namespace tovan::acp::server {

struct RecipeLibraryEntry {
  recipe::Recipe recipe;  // sub-recipe paths resolved against the file's folder
  std::string id;
  std::filesystem::path file_path;
  std::string last_modified;  // RFC 3339, UTC, "+00:00"
};

// Every readable recipe of the search folders, newest first (stable for equal times).
[[nodiscard]] std::vector<RecipeLibraryEntry> scan_recipe_library();

// The id's path from the index; a miss scans the library and replaces the index.
// Unknown: -32602 "recipe not found: <id>".
async::Task<std::expected<std::filesystem::path, acp_protocol::Error>> find_recipe_path(AcpServerAgent& server, std::string id);

// Replaces the whole index with the ids of `entries`.
async::Task<void> replace_recipe_index(AcpServerAgent& server, const std::vector<RecipeLibraryEntry>& entries);

}  // namespace tovan::acp::server
