#pragma once
// The autovisualiser: a built-in MCP server whose eight tools check chart, map and
// diagram data and tie their results to HTML pages (MCP App resources) that it builds
// from templates.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/autovisualiser/pages.hpp"
#include "tovan/json/json.hpp"
#include "tovan/mcp/json_rpc.hpp"
#include "tovan/mcp/records.hpp"

namespace tovan::os {
class Environment;
}

namespace tovan::autovisualiser {

struct ServerOptions {
  MapTiles tiles;
  // The cache folder to create; none when the home folder is unknown.
  std::optional<std::filesystem::path> cache_folder;
};

// {"ui": {"resourceUri": uri}}
Json ui_resource_meta(std::string_view uri);

class AutoVisualiserServer {
public:
  // Builds the record; the cache folder is created when there is one (a failure to
  // create it is not one of the server's).
  static std::expected<AutoVisualiserServer, std::string> create(ServerOptions options = {});

  [[nodiscard]] mcp::InitializeResult info() const;
  // The answer to tools/list: {"tools": [...]} sorted by name.
  [[nodiscard]] Json list_tools() const;
  // The answer to tools/call: a call result, or "tool not found" or a check's -32602.
  [[nodiscard]] std::expected<Json, mcp::ErrorObject> call_tool(const Json& params) const;
  [[nodiscard]] Json list_resources() const;
  [[nodiscard]] std::expected<Json, mcp::ErrorObject> read_resource(const Json& params) const;

private:
  struct Route {
    Json tool;         // the tool entry of the list
    std::size_t spec;  // index into the tool table
  };
  std::optional<std::filesystem::path> cache_folder_;
  std::string instructions_;
  std::vector<Route> routes_;  // sorted by name
  MapTiles tiles_;
};

// The page settings from the environment: TOVAN_AUTOVISUALISER_TILE_HOST and
// TOVAN_AUTOVISUALISER_TILE_ATTRIBUTION.
MapTiles tiles_from_environment(const os::Environment& env);

}  // namespace tovan::autovisualiser
