#pragma once
// One MCP app: a small HTML application a front end opens in a window of its own. Apps
// from extensions' resources and the apps the model makes share this record; its JSON
// form is one flat object (the cache files, ACP answers), its HTML form is the document
// itself with the metadata and the product requirements in scripts of its head.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/json/document.hpp>
#include <tovan/json/error.hpp>
#include <tovan/json/node.hpp>

namespace tovan::apps {

inline constexpr std::string_view kAppMimeType = "text/html;profile=mcp-app";
inline constexpr std::string_view kAppUriPrefix = "ui://apps/";

struct CspMetadata {
  std::optional<std::vector<std::string>> connect_domains;
  std::optional<std::vector<std::string>> resource_domains;
  std::optional<std::vector<std::string>> frame_domains;
  std::optional<std::vector<std::string>> base_uri_domains;
};

struct PermissionsMetadata {
  bool camera = false;
  bool microphone = false;
  bool geolocation = false;
  bool clipboard_write = false;
};

struct UiMetadata {
  std::optional<CspMetadata> csp;
  PermissionsMetadata permissions;
  std::optional<std::string> domain;
  std::optional<bool> prefers_border;
};

struct ResourceMetadata {
  std::optional<UiMetadata> ui;
};

struct AppWindow {
  std::uint32_t width = 800;
  std::uint32_t height = 600;
  bool resizable = true;
};

struct TovanApp {
  std::string uri;
  std::string name;
  std::optional<std::string> description;
  std::string mime_type{kAppMimeType};
  std::optional<std::string> text;
  std::optional<std::string> blob;
  std::optional<ResourceMetadata> meta;
  std::vector<std::string> mcp_servers;
  std::optional<AppWindow> window;
  std::optional<std::string> prd;
  bool deletable = false;

  // The JSON form: keys in a fixed order, absent and default fields left out.
  [[nodiscard]] Json to_value() const;
  // Pretty-printed with two-blank indentation.
  [[nodiscard]] std::string to_json_text() const;
  static json::Result<TovanApp> from_json(const json::Node& node);

  // The HTML form: the document with the metadata (and a PRD, when there is one)
  // inserted into its head. Fails without HTML text.
  [[nodiscard]] std::expected<std::string, std::string> to_html() const;
};

// Reads an app from its HTML form; the scripts that carried the metadata and the PRD
// are taken out of `text`.
std::expected<TovanApp, std::string> parse_app_html(std::string_view html);

}  // namespace tovan::apps
