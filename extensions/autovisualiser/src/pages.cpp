#include "tovan/autovisualiser/pages.hpp"

#include <array>
#include <initializer_list>
#include <mutex>

#include <tovan/packed/packed_text.hpp>

#include "tovan/json/json.hpp"

// The libraries, packed by CMakeLists.txt.
#define TOVAN_AV_PACKED(sym) extern "C" const unsigned char sym##_packed[], sym##_packed_end[];
// Each line declares two symbols, for example tovan_av_d3_packed and tovan_av_d3_packed_end, which
// mark the first byte and the byte past the last.
TOVAN_AV_PACKED(tovan_av_d3)
TOVAN_AV_PACKED(tovan_av_d3_sankey)
TOVAN_AV_PACKED(tovan_av_chart)
TOVAN_AV_PACKED(tovan_av_leaflet_js)
TOVAN_AV_PACKED(tovan_av_leaflet_css)
TOVAN_AV_PACKED(tovan_av_markercluster)
TOVAN_AV_PACKED(tovan_av_mermaid)
#undef TOVAN_AV_PACKED

// The templates, linked in by embedded_texts.S.
#define TOVAN_AV_TEXT(sym) extern "C" const char sym[], sym##_end[];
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

// The length comes from the distance between the two symbols, so the text needs no terminating
// zero and may not be treated as a C string.
#define TOVAN_AV_VIEW(sym) std::string_view(sym, static_cast<std::size_t>(sym##_end - sym))

// The enumerators serve as indexes into kPacked, once and texts, so their order must match the
// rows of kPacked: chart is 2 and row 2 holds the chart bytes. A new library needs an enumerator,
// a row and a higher kLibraries.
enum class Library : std::size_t { d3, d3_sankey, chart, leaflet_js, leaflet_css, markercluster, mermaid };
constexpr std::size_t kLibraries = 7;

// A library's text, unpacked at its first use and kept (never freed: a page may be built
// while the process exits); null when its packed bytes are damaged.
const std::string* library_text(Library library) {
  struct Packed {
    const unsigned char* begin;
    const unsigned char* end;
  };
  static constexpr std::array<Packed, kLibraries> kPacked{{
      {tovan_av_d3_packed, tovan_av_d3_packed_end},
      {tovan_av_d3_sankey_packed, tovan_av_d3_sankey_packed_end},
      {tovan_av_chart_packed, tovan_av_chart_packed_end},
      {tovan_av_leaflet_js_packed, tovan_av_leaflet_js_packed_end},
      {tovan_av_leaflet_css_packed, tovan_av_leaflet_css_packed_end},
      {tovan_av_markercluster_packed, tovan_av_markercluster_packed_end},
      {tovan_av_mermaid_packed, tovan_av_mermaid_packed_end},
  }};
  static std::array<std::once_flag, kLibraries> once;
  static std::array<const std::string*, kLibraries> texts{};
  const auto i = static_cast<std::size_t>(library);
  // One flag per library lets threads that need different libraries unpack them side by side,
  // while those wanting the same one wait for the first. A failed unpacking also uses up the flag,
  // so the pointer stays null and is not tried again in this process.
  std::call_once(once[i], [i] {
    if (auto text = packed::PackedText(kPacked[i].begin, kPacked[i].end).read_all()) {
      texts[i] = new std::string(std::move(*text));
    }
  });
  return texts[i];
}

struct Replacement {
  std::string_view placeholder;
  std::string_view text;
};

// Every occurrence, scanning from the start; inserted text is not searched again by the
// same replacement.
std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view with) {
  std::string out;
  out.reserve(text.size() + with.size());
  std::size_t at = 0;
  while (true) {
    // The placeholder must not be empty, or the position would never advance. With "a{{X}}b{{X}}"
    // and the text "1", the hits are at 1 and 7 and the result is "a1b1".
    std::size_t hit = text.find(placeholder, at);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(at, hit - at));
    out.append(with);
    at = hit + placeholder.size();
  }
  out.append(text.substr(at));
  return out;
}

// Replacements run one after another over the whole page, so text put in by an earlier one is
// searched by the later ones. A library that contained the literal {{MCP_APP_BRIDGE}} would have
// the bridge script spliced into it.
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
  Json v = Json::object();
  v["light"] = tiles.origin + "/light_all/{z}/{x}/{y}{r}.png";
  v["dark"] = tiles.origin + "/dark_all/{z}/{x}/{y}{r}.png";
  v["attribution"] = tiles.attribution;
  // In JSON and JavaScript strings \/ stands for a plain slash, so the page still sees the same
  // attribution: "</a>" is written "<\/a>" and reads back as "</a>".
  return replace_all(json::write(v), "</", "<\\/");
}

}  // namespace

std::expected<std::string, mcp::ErrorObject> page_html(std::string_view uri, const MapTiles& tiles) {
  // A library that cannot be unpacked stands empty, and the page is refused.
  bool damaged = false;
  auto library = [&damaged](Library which) -> std::string_view {
    const std::string* text = library_text(which);
    if (!text) damaged = true;
    return text ? std::string_view(*text) : std::string_view();
  };
  // Lambdas rather than values, so only the libraries of the requested page are unpacked.
  auto chart = [&] { return Replacement{"{{CHART_MIN}}", library(Library::chart)}; };
  auto d3 = [&] { return Replacement{"{{D3_MIN}}", library(Library::d3)}; };
  std::string page;
  if (uri == "ui://autovisualiser/chart") {
    page = assemble(TOVAN_AV_VIEW(tovan_av_chart_html), {chart()});
  } else if (uri == "ui://autovisualiser/radar") {
    page = assemble(TOVAN_AV_VIEW(tovan_av_radar_html), {chart()});
  } else if (uri == "ui://autovisualiser/donut") {
    page = assemble(TOVAN_AV_VIEW(tovan_av_donut_html), {chart()});
  } else if (uri == "ui://autovisualiser/chord") {
    page = assemble(TOVAN_AV_VIEW(tovan_av_chord_html), {d3()});
  } else if (uri == "ui://autovisualiser/treemap") {
    page = assemble(TOVAN_AV_VIEW(tovan_av_treemap_html), {d3()});
  } else if (uri == "ui://autovisualiser/sankey") {
    page = assemble(TOVAN_AV_VIEW(tovan_av_sankey_html),
                    {d3(), {"{{D3_SANKY}}", library(Library::d3_sankey)}});
  } else if (uri == "ui://autovisualiser/map") {
    // The tile settings go in first, so no library text is searched for them.
    std::string tpl = replace_all(TOVAN_AV_VIEW(tovan_av_map_html), "{{MAP_TILES}}", tiles_literal(tiles));
    page = assemble(tpl, {{"{{LEAFLET_JS}}", library(Library::leaflet_js)},
                          {"{{LEAFLET_CSS}}", library(Library::leaflet_css)},
                          {"{{MARKERCLUSTER_JS}}", library(Library::markercluster)}});
  } else if (uri == "ui://autovisualiser/mermaid") {
    page = assemble(TOVAN_AV_VIEW(tovan_av_mermaid_html),
                    {{"{{MERMAID_MIN}}", library(Library::mermaid)}});
  } else {
    return std::unexpected(mcp::ErrorObject{.code = mcp::error_code::invalid_request,
                                            .message = "Unknown resource URI: " + std::string(uri),
                                            .data = std::nullopt});
  }
  // Checked after assembly because the library lambda can only raise the flag while the page is
  // being put together.
  if (damaged) {
    return std::unexpected(mcp::ErrorObject{.code = mcp::error_code::internal_error,
                                            .message = "Failed to unpack the libraries of " + std::string(uri),
                                            .data = std::nullopt});
  }
  return page;
}

}  // namespace tovan::autovisualiser
