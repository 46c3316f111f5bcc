// Feeds arbitrary text as a tool's arguments to every tool: reading, checking and
// writing back must end in a result or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tovan/autovisualiser/server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto server = *tovan::autovisualiser::AutoVisualiserServer::create();
  static const char* const tools[] = {"render_chord", "render_donut",  "render_map",     "render_mermaid",
                                      "render_radar", "render_sankey", "render_treemap", "show_chart"};
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto args = tovan::json::parse(text);
  if (!args) return 0;
  tovan::Json params = tovan::Json::object();
  params["name"] = tools[data[0] % 8];
  params["arguments"] = std::move(*args);
  (void)server.call_tool(params);
  tovan::Json lenient = tovan::Json::object();
  lenient["name"] = tools[data[0] % 8];
  lenient["arguments"] = tovan::Json::object();
  lenient["arguments"]["data"] = std::string(text);
  (void)server.call_tool(lenient);
  return 0;
}
