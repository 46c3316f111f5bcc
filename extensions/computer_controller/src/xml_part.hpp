#pragma once
// Package parts as libxml2 trees: parsed without network, entity expansion or document
// type declarations, and written back as UTF-8.

#include <libxml/tree.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovan::computer_controller {

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

[[nodiscard]] std::expected<XmlDoc, std::string> parse_xml(std::string_view bytes, std::string_view part_name);
[[nodiscard]] std::string serialize_xml(xmlDoc* doc);

[[nodiscard]] bool is_element(const xmlNode* node, const char* ns, const char* local);
[[nodiscard]] xmlNode* first_child(const xmlNode* node, const char* ns, const char* local);
// An attribute in namespace `ns` (null: without namespace).
[[nodiscard]] std::optional<std::string> attribute(const xmlNode* node, const char* ns, const char* local);
[[nodiscard]] std::string node_text(const xmlNode* node);

}  // namespace tovan::computer_controller
