// The pages as resources/read serves them.
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "tovan/autovisualiser/server.hpp"

namespace tovan::autovisualiser {
namespace {

// The order matters: the first test compares entry i with row i of the resource list. Each name
// also forms the end of the page's URI and of the app name looked for in its HTML.
const char* const pages[] = {"chart", "sankey", "radar", "donut", "treemap", "chord", "map", "mermaid"};

TEST(Pages, EveryListedPageIsAssembledWithNoPlaceholderLeft) {
  auto server = *AutoVisualiserServer::create();
  Json list = server.list_resources();
  ASSERT_EQ(list.at("resources").size(), 8u);
  // Matches double braces around capitals and underscores only, such as {{NAME}}, so ordinary
  // nested braces in the scripts a page carries do not trip it.
  const std::regex placeholder(R"(\{\{[A-Z_]+\}\})");
  for (std::size_t i = 0; i < 8; ++i) {
    const Json& row = list.at("resources").at(i);
    std::string uri = std::string("ui://autovisualiser/") + pages[i];
    EXPECT_EQ(row.at("uri"), uri);
    EXPECT_EQ(row.at("title"), row.at("name"));
    EXPECT_EQ(row.at("mimeType"), "text/html;profile=mcp-app");
    Json params = Json::object();
    params["uri"] = uri;
    auto read = server.read_resource(params);
    ASSERT_TRUE(read.has_value()) << uri;
    ASSERT_EQ(read->at("contents").size(), 1u);
    const Json& content = read->at("contents").at(0);
    EXPECT_EQ(content.at("uri"), uri);
    // Comparing the written text also catches an extra member, which a lookup of one key would
    // miss.
    EXPECT_EQ(json::write(content.at("_meta")), R"({"ui":{"prefersBorder":true}})");
    const std::string& html = content.at("text").get_ref<const std::string&>();
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>")) << uri;
    EXPECT_FALSE(std::regex_search(html, placeholder)) << uri;
    EXPECT_NE(html.find("McpAppBridge.init"), std::string::npos);
    // The quotes are part of the search, so the name must appear as a complete string and not as
    // the start of a longer one.
    EXPECT_NE(html.find("\"autovisualiser-" + std::string(pages[i]) + "\""), std::string::npos);
    EXPECT_NE(html.find("Waiting for data\u2026"), std::string::npos);
  }
}

// Binary mode prevents newline translation, as the caller compares bytes. A failed open is
// recorded with EXPECT because ASSERT cannot be used in a function that returns a value; the
// result is then an empty string.
std::string npm_file(const std::string& path) {
  std::ifstream in(std::string(TOVAN_SOURCE_DIR) + "/third_party/npm/node_modules/" + path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The libraries are carried packed: each page holds them byte for byte as their packages ship them.
TEST(Pages, PagesCarryTheirLibrariesWhole) {
  const std::pair<const char*, std::vector<const char*>> cases[] = {
      {"chart", {"chart.js/dist/chart.umd.min.js"}},
      {"donut", {"chart.js/dist/chart.umd.min.js"}},
      {"sankey", {"d3/dist/d3.min.js", "d3-sankey/dist/d3-sankey.min.js"}},
      {"chord", {"d3/dist/d3.min.js"}},
      {"map", {"leaflet/dist/leaflet.js", "leaflet/dist/leaflet.css",
               "leaflet.markercluster/dist/leaflet.markercluster.js"}},
      {"mermaid", {"mermaid/dist/mermaid.min.js"}},
  };
  for (const auto& [page, libraries] : cases) {
    auto html = page_html(std::string("ui://autovisualiser/") + page);
    ASSERT_TRUE(html.has_value()) << page;
    for (const char* library : libraries) {
      const std::string text = npm_file(library);
      // An empty string is found at position 0 of any text, so an unreadable library would
      // otherwise count as present.
      ASSERT_GT(text.size(), 1000u) << library;
      EXPECT_NE(html->find(text), std::string::npos) << page << " lacks " << library;
    }
  }
}

// d3-sankey's browser build takes its helpers from the global d3 object, so d3 has to run first.
// Each position is the first occurrence of a string typical of that piece.
TEST(Pages, SankeyCarriesD3BeforeD3SankeyAndTheSharedPiecesAfter) {
  auto html = *page_html("ui://autovisualiser/sankey");
  auto d3 = html.find("d3js.org");
  auto sankey = html.find("d3-sankey");
  auto base = html.find("--color-background-primary");
  auto bridge = html.find("var McpAppBridge");
  ASSERT_NE(d3, std::string::npos);
  ASSERT_NE(sankey, std::string::npos);
  EXPECT_LT(d3, sankey);
  EXPECT_LT(sankey, base);
  EXPECT_LT(base, bridge);
  // Assembling the page a second time must give identical bytes.
  EXPECT_EQ(html, *page_html("ui://autovisualiser/sankey"));
}

TEST(Pages, MapPageTakesTheTileSettings) {
  // The attribution holds quotes and a closing script tag. Copied unchanged into an inline script,
  // that tag would end the script early, so the last check requires that the raw text is absent.
  MapTiles tiles{.origin = "http://{s}.localhost:9", .attribution = "<a href=\"x\">tiles</a></script>"};
  auto html = *page_html("ui://autovisualiser/map", tiles);
  // The single-brace parts are Leaflet's own URL template fields and must reach the page unfilled.
  EXPECT_NE(html.find(R"("light":"http://{s}.localhost:9/light_all/{z}/{x}/{y}{r}.png")"), std::string::npos);
  EXPECT_NE(html.find(R"("dark":"http://{s}.localhost:9/dark_all/{z}/{x}/{y}{r}.png")"), std::string::npos);
  EXPECT_EQ(html.find("tiles</a></script>"), std::string::npos);
}

TEST(Pages, UnknownAddressesAreInvalidRequests) {
  // Wrong case, an unknown name, a trailing slash, a query and an empty string: addresses are
  // matched exactly, with no normalising.
  for (std::string_view uri : {"ui://autovisualiser/Chart", "ui://autovisualiser/pie", "ui://autovisualiser/map/",
                               "ui://autovisualiser/map?x", ""}) {
    auto page = page_html(uri);
    ASSERT_FALSE(page.has_value()) << uri;
    // The JSON-RPC code for an invalid request.
    EXPECT_EQ(page.error().code, -32600);
    EXPECT_EQ(page.error().message, "Unknown resource URI: " + std::string(uri));
    EXPECT_FALSE(page.error().data.has_value());
  }
}

}  // namespace
}  // namespace tovan::autovisualiser
