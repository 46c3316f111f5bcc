/*
 * Parses package parts into libxml2 trees, looks up elements and attributes in them, and turns
 * them back into bytes. Errors come back as text that starts with the part name, and strings
 * allocated by libxml2 are copied and freed here, so callers own only the XmlDoc and ordinary
 * strings.
 */
#include "xml_part.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <mutex>

namespace tovan::computer_controller {

namespace {
// Parser messages are taken from the error record, not printed.
void quiet(void*, const char*, ...) {}
}  // namespace

std::expected<XmlDoc, std::string> parse_xml(std::string_view bytes, std::string_view part_name) {
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  xmlSetGenericErrorFunc(nullptr, quiet);
  // Clears the previous record, so a failure below can't report the message of an earlier parse.
  xmlResetLastError();
  const std::string name(part_name);
  XmlDoc doc(xmlReadMemory(bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), INT32_MAX)), name.c_str(),
                           nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) {
    const xmlError* e = xmlGetLastError();
    std::string text = e != nullptr && e->message != nullptr ? e->message : "malformed XML";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return std::unexpected(name + ": " + text);
  }
  // The check follows the parse because the tree shows whether a declaration was present.
  // Returning here frees the document through XmlDoc.
  if (doc->intSubset != nullptr || doc->extSubset != nullptr) {
    return std::unexpected(name + ": document type declarations are not allowed");
  }
  if (xmlDocGetRootElement(doc.get()) == nullptr) return std::unexpected(name + ": no root element");
  return doc;
}

std::string serialize_xml(xmlDoc* doc) {
  xmlChar* buf = nullptr;
  int size = 0;
  // The buffer is allocated by libxml2 and must be released with xmlFree, after its bytes have
  // been copied.
  xmlDocDumpMemoryEnc(doc, &buf, &size, "UTF-8");
  std::string out(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(size));
  xmlFree(buf);
  return out;
}

bool is_element(const xmlNode* node, const char* ns, const char* local) {
  if (node == nullptr || node->type != XML_ELEMENT_NODE) return false;
  if (std::strcmp(reinterpret_cast<const char*>(node->name), local) != 0) return false;
  // A null namespace means the element must have none; it does not match elements of any
  // namespace.
  if (ns == nullptr) return node->ns == nullptr;
  return node->ns != nullptr && node->ns->href != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0;
}

xmlNode* first_child(const xmlNode* node, const char* ns, const char* local) {
  if (node == nullptr) return nullptr;
  for (xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (is_element(c, ns, local)) return c;
  }
  return nullptr;
}

std::optional<std::string> attribute(const xmlNode* node, const char* ns, const char* local) {
  if (node == nullptr) return std::nullopt;
  xmlChar* v = ns == nullptr ? xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(local))
                             : xmlGetNsProp(node, reinterpret_cast<const xmlChar*>(local), reinterpret_cast<const xmlChar*>(ns));
  // A missing attribute gives nullopt, while one that is present but empty gives an empty string.
  if (v == nullptr) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return out;
}

std::string node_text(const xmlNode* node) {
  // Gathers the text of all descendants, with entities such as &amp; already decoded.
  xmlChar* v = xmlNodeGetContent(node);
  if (v == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return out;
}

}  // namespace tovan::computer_controller
