#pragma once
// The eight MCP App pages, each assembled on request from its template with the chart
// libraries, the shared stylesheet and the bridge script spliced in.

#include <expected>
#include <string>
#include <string_view>

#include "tovan/mcp/json_rpc.hpp"

namespace tovan::autovisualiser {

// Where the map page fetches its tiles: the origin of the tile service, its host starting
// with the subdomain placeholder {s}, and the attribution HTML shown with the tiles.
struct MapTiles {
  std::string origin = "https://{s}.basemaps.cartocdn.com";
  std::string attribution =
      "&copy; <a href=\"https://www.openstreetmap.org/copyright\">OpenStreetMap</a> contributors "
      "&copy; <a href=\"https://carto.com/attributions\">CARTO</a>";
};

inline constexpr std::string_view page_mime_type = "text/html;profile=mcp-app";

// The page at `uri`, or -32600 "Unknown resource URI: <uri>".
std::expected<std::string, mcp::ErrorObject> page_html(std::string_view uri, const MapTiles& tiles = {});

}  // namespace tovan::autovisualiser
