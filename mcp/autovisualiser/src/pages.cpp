#include "tovan/autovisualiser/pages.hpp"

#include <array>
#include <initializer_list>

#include "tovan/json/json.hpp"

// Linked in by embedded_texts.S.
#define TOVAN_AV_TEXT(sym) extern "C" const char sym[], sym##_end[];
// Each use declares two symbols, such as tovan_av_d3 and tovan_av_d3_end, marking where a text
// starts and ends. C linkage keeps the names unmangled so that they match the assembler's labels.
TOVAN_AV_TEXT(tovan_av_d3)
TOVAN_AV_TEXT(tovan_av_d3_sankey)
TOVAN_AV_TEXT(tovan_av_chart)
TOVAN_AV_TEXT(tovan_av_leaflet_js)
TOVAN_AV_TEXT(tovan_av_leaflet_css)
TOVAN_AV_TEXT(tovan_av_markercluster)
TOVAN_AV_TEXT(tovan_av_mermaid)
TOVAN_AV_TEXT(tovan_av_base_css)
TOVAN_AV_TEXT(tovan_av_bridge)
TOVAN_AV_TEXT(tovan_av_chart_html)
TOVAN_AV_TEXT(tovan_av_sankey_html)
TOVAN_AV_TEXT(tovan_av_radar_html)
TOVAN_AV_TEXT(tovan_av_donut_html)
TOVAN_AV_TEXT(tovan_av_treemap_html)
TOVAN_AV_TEXT(tovan_av_chord_html)
TOVAN_AV_TEXT(tovan_av_map_html)
TOVAN_AV_TEXT(tovan_av_mermaid_html)
#undef TOVAN_AV_TEXT

namespace tovan::autovisualiser {

namespace {

// The length is the distance between the two symbols, so the text needs no terminating zero, but
// its end label must directly follow its bytes.
#define TOVAN_AV_VIEW(sym) std::string_view(sym, static_cast<std::size_t>(sym##_end - sym))

struct Replacement {
  std::string_view placeholder;
  std::string_view text;
};

// Every occurrence, scanning from the start; inserted text is not searched again by the
// same replacement.
std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view with) {
  // The placeholder must not be empty, or the position would never advance. For "a{{X}}b" with
  // "1", the hit is at 1, "a" and "1" are appended, the scan resumes at 6 and the tail "b"
  // completes "a1b".
  std::string out;
  out.reserve(text.size() + with.size());
  std::size_t at = 0;
  while (true) {
    std::size_t hit = text.find(placeholder, at);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(at, hit - at));
    out.append(with);
    at = hit + placeholder.size();
  }
  out.append(text.substr(at));
  return out;
}

// Replacements run one after another over the growing page, so a later placeholder is also found
// inside text inserted earlier. The shared stylesheet and bridge come last. A placeholder absent
// from the template changes nothing and raises no error.
std::string assemble(std::string_view tpl, std::initializer_list<Replacement> libraries) {
  std::string page(tpl);
  for (const Replacement& r : libraries) page = replace_all(page, r.placeholder, r.text);
  page = replace_all(page, "{{MCP_APP_BASE_CSS}}", TOVAN_AV_VIEW(tovan_av_base_css));
  page = replace_all(page, "{{MCP_APP_BRIDGE}}", TOVAN_AV_VIEW(tovan_av_bridge));
  return page;
}

// The tile settings as a script literal: "</" is written "<\/" so the text cannot end
// the script element.
std::string tiles_literal(const MapTiles& tiles) {
  // The parts in single braces stay as they are, for Leaflet to fill in per tile. The origin is
  // joined directly to a slash, so it should not end in one. The escaped slash reads back as a
  // plain one, leaving the values unchanged.
  json::Value v = json::Value::object();
  v["light"] = tiles.origin + "/light_all/{z}/{x}/{y}{r}.png";
  v["dark"] = tiles.origin + "/dark_all/{z}/{x}/{y}{r}.png";
  v["attribution"] = tiles.attribution;
  return replace_all(json::write(v), "</", "<\\/");
}

}  // namespace

std::expected<std::string, mcp::ErrorObject> page_html(std::string_view uri, const MapTiles& tiles) {
  const Replacement chart{"{{CHART_MIN}}", TOVAN_AV_VIEW(tovan_av_chart)};
  const Replacement d3{"{{D3_MIN}}", TOVAN_AV_VIEW(tovan_av_d3)};
  if (uri == "ui://autovisualiser/chart") return assemble(TOVAN_AV_VIEW(tovan_av_chart_html), {chart});
  if (uri == "ui://autovisualiser/radar") return assemble(TOVAN_AV_VIEW(tovan_av_radar_html), {chart});
  if (uri == "ui://autovisualiser/donut") return assemble(TOVAN_AV_VIEW(tovan_av_donut_html), {chart});
  if (uri == "ui://autovisualiser/chord") return assemble(TOVAN_AV_VIEW(tovan_av_chord_html), {d3});
  if (uri == "ui://autovisualiser/treemap") return assemble(TOVAN_AV_VIEW(tovan_av_treemap_html), {d3});
  if (uri == "ui://autovisualiser/sankey") {
    // The placeholder's spelling must agree with the template letter for letter, since a mismatch
    // would go unnoticed and leave the marker in the page.
    return assemble(TOVAN_AV_VIEW(tovan_av_sankey_html), {d3, {"{{D3_SANKY}}", TOVAN_AV_VIEW(tovan_av_d3_sankey)}});
  }
  if (uri == "ui://autovisualiser/map") {
    // The tile settings go in first, so no library text is searched for them.
    std::string tpl = replace_all(TOVAN_AV_VIEW(tovan_av_map_html), "{{MAP_TILES}}", tiles_literal(tiles));
    return assemble(tpl, {{"{{LEAFLET_JS}}", TOVAN_AV_VIEW(tovan_av_leaflet_js)},
                          {"{{LEAFLET_CSS}}", TOVAN_AV_VIEW(tovan_av_leaflet_css)},
                          {"{{MARKERCLUSTER_JS}}", TOVAN_AV_VIEW(tovan_av_markercluster)}});
  }
  if (uri == "ui://autovisualiser/mermaid") {
    return assemble(TOVAN_AV_VIEW(tovan_av_mermaid_html), {{"{{MERMAID_MIN}}", TOVAN_AV_VIEW(tovan_av_mermaid)}});
  }
  return std::unexpected(mcp::ErrorObject{.code = mcp::error_code::invalid_request,
                                          .message = "Unknown resource URI: " + std::string(uri),
                                          .data = std::nullopt});
}

}  // namespace tovan::autovisualiser
