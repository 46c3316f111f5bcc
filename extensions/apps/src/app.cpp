/*
 * Converts an app record to and from its JSON and HTML forms. JSON is read through object readers
 * and written by to_value, with the window handled apart so that a bad one costs only itself. HTML
 * is written by placing a metadata script, and a PRD script if there is one, into the document's
 * head; reading finds the same scripts by their type, decodes them and cuts them out of the text.
 * The two forms differ in strictness: the JSON form needs a complete window, the HTML form fills
 * gaps with defaults.
 */
#include "tovan/apps/app.hpp"

#include <utility>

#include <tovan/json/object_reader.hpp>
#include <tovan/json/writer.hpp>

namespace tovan::apps {

namespace {

// Shared by the record readers below: a record is read by its keys, not from an array by position.
json::RecordForm object_only() {
  json::RecordForm form;
  form.positional = false;
  return form;
}

// The lists stay optional so that an absent list and an empty one remain distinct; meta_value
// writes the empty one back as [].
json::Result<CspMetadata> read_csp(const json::Node& node) {
  json::ObjectReader r(node, "struct CspMetadata", object_only());
  CspMetadata out;
  out.connect_domains = r.optional<std::vector<std::string>>("connectDomains");
  out.resource_domains = r.optional<std::vector<std::string>>("resourceDomains");
  out.frame_domains = r.optional<std::vector<std::string>>("frameDomains");
  out.base_uri_domains = r.optional<std::vector<std::string>>("baseUriDomains");
  // The field reads above are not checked one by one; finish returns either the record or the
  // error.
  return r.finish(std::move(out));
}

json::Result<PermissionsMetadata> read_permissions(const json::Node& node) {
  json::ObjectReader r(node, "struct PermissionsMetadata", object_only());
  PermissionsMetadata out;
  out.camera = r.defaulted<bool>("camera", false);
  out.microphone = r.defaulted<bool>("microphone", false);
  out.geolocation = r.defaulted<bool>("geolocation", false);
  out.clipboard_write = r.defaulted<bool>("clipboardWrite", false);
  return r.finish(std::move(out));
}

json::Result<UiMetadata> read_ui(const json::Node& node) {
  json::ObjectReader r(node, "struct UiMetadata", object_only());
  UiMetadata out;
  out.csp = r.optional("csp", read_csp);
  // An absent or null permissions object is all false.
  if (auto p = r.optional("permissions", read_permissions)) out.permissions = *p;
  out.domain = r.optional<std::string>("domain");
  out.prefers_border = r.optional<bool>("prefersBorder");
  return r.finish(std::move(out));
}

json::Result<ResourceMetadata> read_meta(const json::Node& node) {
  json::ObjectReader r(node, "struct ResourceMetadata", object_only());
  ResourceMetadata out;
  out.ui = r.optional("ui", read_ui);
  return r.finish(std::move(out));
}

// Takes whole numbers from 0 to 4294967295 and refuses the rest, so 800.0, -1 and 4294967296 give
// nothing. The HTML reader treats the too-large one differently and keeps its low 32 bits.
std::optional<std::uint32_t> window_size(const Json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  }
  auto n = v.get<std::int64_t>();
  if (n < 0 || n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// The window is read all or nothing, and a bad part of it only drops it.
std::optional<AppWindow> read_window(const json::Node& node) {
  // These point at the values inside node, so they are used only while it is alive, and null means
  // the key was not met.
  const Json* width = nullptr;
  const Json* height = nullptr;
  const Json* resizable = nullptr;
  // Walking the members, instead of looking keys up, is what makes a repeated key visible.
  for (const auto& m : node.members()) {
    const Json** slot = m.key == "width" ? &width : m.key == "height" ? &height : m.key == "resizable" ? &resizable : nullptr;
    if (slot == nullptr) continue;
    // A repeated key drops the window, even if both values agree.
    if (*slot != nullptr) return std::nullopt;
    *slot = &m.value.value();
  }
  // All three keys are needed: a width and a height without resizable give no window.
  if (width == nullptr || height == nullptr || resizable == nullptr || !resizable->is_boolean()) return std::nullopt;
  auto w = window_size(*width);
  auto h = window_size(*height);
  if (!w || !h) return std::nullopt;
  return AppWindow{*w, *h, resizable->get<bool>()};
}

Json list_value(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

// Absent parts are left out, but a present and empty one is kept: metadata without ui becomes {},
// and a csp without lists becomes an empty csp object.
Json meta_value(const ResourceMetadata& meta) {
  Json out = Json::object();
  if (!meta.ui) return out;
  const auto& ui = *meta.ui;
  Json u = Json::object();
  if (ui.csp) {
    Json csp = Json::object();
    if (ui.csp->connect_domains) csp["connectDomains"] = list_value(*ui.csp->connect_domains);
    if (ui.csp->resource_domains) csp["resourceDomains"] = list_value(*ui.csp->resource_domains);
    if (ui.csp->frame_domains) csp["frameDomains"] = list_value(*ui.csp->frame_domains);
    if (ui.csp->base_uri_domains) csp["baseUriDomains"] = list_value(*ui.csp->base_uri_domains);
    u["csp"] = std::move(csp);
  }
  const auto& p = ui.permissions;
  // Permissions that are all false are omitted. read_ui turns an absent object into all false, so
  // nothing is lost.
  if (p.camera || p.microphone || p.geolocation || p.clipboard_write) {
    Json perms = Json::object();
    if (p.camera) perms["camera"] = true;
    if (p.microphone) perms["microphone"] = true;
    if (p.geolocation) perms["geolocation"] = true;
    if (p.clipboard_write) perms["clipboardWrite"] = true;
    u["permissions"] = std::move(perms);
  }
  if (ui.domain) u["domain"] = *ui.domain;
  if (ui.prefers_border) u["prefersBorder"] = *ui.prefers_border;
  out["ui"] = std::move(u);
  return out;
}

// The first script of that type: where its tag starts, where its end tag ends, and its
// content without surrounding white space.
struct ScriptMatch {
  std::size_t begin = 0;
  std::size_t end = 0;
  // A view into the searched HTML, valid only as long as that text is.
  std::string_view content;
};

// Works on plain char and ignores the locale. std::isspace would need a cast first, since negative
// values other than EOF are undefined for it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The match is literal: lower case, double quotes, and type as the first attribute. Further
// attributes may follow, because the end of the tag is searched for separately.
std::optional<ScriptMatch> find_script(std::string_view html, std::string_view type) {
  const std::string open = "<script type=\"" + std::string(type) + "\"";
  static constexpr std::string_view close = "</script>";
  for (std::size_t at = html.find(open); at != std::string_view::npos; at = html.find(open, at + 1)) {
    auto tag_end = html.find('>', at + open.size());
    // A tag that is never closed, or a script without an end tag, counts as not found.
    if (tag_end == std::string_view::npos) return std::nullopt;
    auto closing = html.find(close, tag_end + 1);
    if (closing == std::string_view::npos) return std::nullopt;
    std::string_view content = html.substr(tag_end + 1, closing - tag_end - 1);
    while (!content.empty() && is_space(content.front())) content.remove_prefix(1);
    while (!content.empty() && is_space(content.back())) content.remove_suffix(1);
    // The end lies behind "</script>", so cutting from begin to end removes the whole element and
    // not just its content.
    return ScriptMatch{at, closing + close.size(), content};
  }
  return std::nullopt;
}

// Cuts exactly the matched element; the indentation before it and the line break after it stay in
// the text.
std::string without(std::string_view html, const std::optional<ScriptMatch>& match) {
  if (!match) return std::string(html);
  return std::string(html.substr(0, match->begin)) + std::string(html.substr(match->end));
}

// The line breaks put around the body disappear on reading, since find_script trims the content.
std::string script_block(std::string_view type, std::string_view body) {
  return "  <script type=\"" + std::string(type) + "\">\n" + std::string(body) + "\n  </script>";
}

// to_html writes these types and parse_app_html searches for them, so changing one makes documents
// already written unreadable in that part.
constexpr std::string_view kMetadataType = "application/ld+json";
constexpr std::string_view kPrdType = "application/x-tovan-prd";

}  // namespace

Json TovanApp::to_value() const {
  Json out = Json::object();
  out["uri"] = uri;
  out["name"] = name;
  if (description) out["description"] = *description;
  out["mimeType"] = mime_type;
  if (text) out["text"] = *text;
  if (blob) out["blob"] = *blob;
  if (meta) out["_meta"] = meta_value(*meta);
  if (!mcp_servers.empty()) out["mcpServers"] = list_value(mcp_servers);
  // The three window keys are written together, as read_window accepts them only together.
  if (window) {
    out["width"] = window->width;
    out["height"] = window->height;
    out["resizable"] = window->resizable;
  }
  if (prd) out["prd"] = *prd;
  if (deletable) out["deletable"] = true;
  return out;
}

// The project's writer never fails: bytes that are not UTF-8 (an imported page may hold
// them) become U+FFFD instead of an exception.
std::string TovanApp::to_json_text() const { return json::write(to_value(), json::Layout::pretty); }

// uri, name and mimeType must be present; the default mime_type of the struct does not stand in
// for a missing key.
json::Result<TovanApp> TovanApp::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct TovanApp", object_only());
  TovanApp out;
  out.uri = r.required<std::string>("uri");
  out.name = r.required<std::string>("name");
  out.description = r.optional<std::string>("description");
  out.mime_type = r.required<std::string>("mimeType");
  out.text = r.optional<std::string>("text");
  out.blob = r.optional<std::string>("blob");
  out.meta = r.optional("_meta", read_meta);
  out.mcp_servers = r.defaulted<std::vector<std::string>>("mcpServers", {});
  out.prd = r.optional<std::string>("prd");
  out.deletable = r.defaulted<bool>("deletable", false);
  auto finished = r.finish(std::move(out));
  if (!finished) return finished;
  // The window is read straight from the node after the reader has finished, so a faulty one
  // leaves the field empty instead of failing the whole app.
  if (node.is_object()) finished->window = read_window(node);
  return finished;
}

// The metadata carries name, description, window and servers. The uri, blob, resource metadata and
// deletable flag are not written, so a reader of the HTML gets a uri derived from the name and
// defaults for the others.
std::expected<std::string, std::string> TovanApp::to_html() const {
  if (!text) return std::unexpected("App has no HTML content");
  Json metadata = Json::object();
  metadata["@context"] = "urn:tovan:app";
  metadata["@type"] = "TovanApp";
  metadata["name"] = name;
  if (description) metadata["description"] = *description;
  if (window) {
    metadata["width"] = window->width;
    metadata["height"] = window->height;
    metadata["resizable"] = window->resizable;
  }
  if (!mcp_servers.empty()) metadata["mcpServers"] = list_value(mcp_servers);
  const std::string metadata_text = json::write(metadata, json::Layout::pretty);
  std::string inserted = script_block(kMetadataType, metadata_text) + "\n";
  // An empty PRD is treated like none and gets no script.
  if (prd && !prd->empty()) inserted += script_block(kPrdType, *prd) + "\n";

  const std::string& html = *text;
  // Three places are tried in turn: before the first "</head>", in a new head right after the
  // opening html tag, and last in a new document wrapped around the text as its body.
  if (auto head_end = html.find("</head>"); head_end != std::string::npos) {
    return html.substr(0, head_end) + inserted + html.substr(head_end);
  }
  if (auto root = html.find("<html"); root != std::string::npos) {
    // Searching for the closing bracket keeps attributes whole, so with <html lang="en"> the head
    // goes behind the entire tag.
    auto gt = html.find('>', root);
    // The html tag never ends, so there is no point inside it to insert at, and the head goes in
    // front of the text.
    if (gt == std::string::npos) return "<head>\n" + inserted + "</head>\n" + html;
    return html.substr(0, gt + 1) + "\n<head>\n" + inserted + "</head>" + html.substr(gt + 1);
  }
  return "<html>\n<head>\n" + inserted + "</head>\n<body>\n" + html + "\n</body>\n</html>";
}

// Only the metadata script with a string name is required. Other metadata of the wrong type is
// skipped rather than reported.
std::expected<TovanApp, std::string> parse_app_html(std::string_view html) {
  auto metadata_script = find_script(html, kMetadataType);
  if (!metadata_script) return std::unexpected("No TovanApp JSON-LD metadata found in HTML");
  auto parsed = json::Document::parse(metadata_script->content);
  if (!parsed) return std::unexpected("Failed to parse metadata JSON: " + parsed.error().text());
  // A reference into the parsed document, which therefore has to live until the last field is
  // copied out.
  const Json& m = parsed->root().value();
  // contains is asked before each [] because m is const, and reading a missing key through a const
  // Json is undefined.
  if (!m.is_object() || !m.contains("name") || !m["name"].is_string()) {
    return std::unexpected("Missing 'name' in metadata");
  }
  TovanApp app;
  app.name = m["name"].get<std::string>();
  if (m.contains("description") && m["description"].is_string()) app.description = m["description"].get<std::string>();
  // Sizes beyond 32 bits keep their low 32 bits; fractions and negatives count as absent.
  auto size = [&](const char* key) -> std::optional<std::uint32_t> {
    if (!m.contains(key)) return std::nullopt;
    const auto& v = m[key];
    if (v.is_number_unsigned()) return static_cast<std::uint32_t>(v.get<std::uint64_t>() & 0xffffffffu);
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
      return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v.get<std::int64_t>()) & 0xffffffffu);
    }
    return std::nullopt;
  };
  auto width = size("width");
  auto height = size("height");
  std::optional<bool> resizable;
  if (m.contains("resizable") && m["resizable"].is_boolean()) resizable = m["resizable"].get<bool>();
  // One of the three keys is enough here: a width of 1024 alone gives a resizable window of 1024
  // by 600.
  if (width || height || resizable) app.window = AppWindow{width.value_or(800), height.value_or(600), resizable.value_or(true)};
  if (m.contains("mcpServers") && m["mcpServers"].is_array()) {
    for (const auto& s : m["mcpServers"]) {
      // Entries that are not strings are skipped and the rest keep their order.
      if (s.is_string()) app.mcp_servers.push_back(s.get<std::string>());
    }
  }
  auto prd_script = find_script(html, kPrdType);
  // An empty PRD script yields an empty string, not an absent PRD.
  if (prd_script) app.prd = std::string(prd_script->content);
  std::string rest = without(html, metadata_script);
  // The script is searched for again because removing the metadata shifts what follows it; the
  // positions in prd_script belong to the original html.
  app.text = without(rest, find_script(rest, kPrdType));
  app.uri = std::string(kAppUriPrefix) + app.name;
  app.mime_type = std::string(kAppMimeType);
  return app;
}

}  // namespace tovan::apps
