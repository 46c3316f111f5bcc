/*
 * Shapes tool schemas, function names, documents and images into the JSON that the provider
 * formats expect, and holds two small checks on parameter keys and stream lines.
 * validate_tool_schemas walks a tool list and hands each parameter schema to
 * normalize_tool_schema, which changes it in place, collapses nullable types through
 * simplify_nullable_schema and then recurses into the subschemas. The rest are independent
 * functions without shared state.
 */
#include "tovan/wire_formats/tools.hpp"

namespace tovan::wire_formats {

using namespace tovan::provider;

namespace {

bool is_null_branch(const Json& v) {
  if (!v.is_object()) return false;
  auto it = v.find("type");
  return it != v.end() && it->is_string() && it->get<std::string>() == "null";
}

}  // namespace

// Two nullable forms are collapsed: {"type":["string","null"]} becomes {"type":"string"}, and a
// two-branch anyOf with one null branch is merged into the schema around it. Other unions keep
// their branches.
void simplify_nullable_schema(Json& v) {
  if (!v.is_object()) return;
  if (auto t = v.find("type"); t != v.end() && t->is_array()) {
    const Json* only = nullptr;
    int count = 0;
    for (const auto& e : *t) {
      if (!(e.is_string() && e.get<std::string>() == "null")) {
        only = &e;
        ++count;
      }
    }
    if (count == 1) {
      // The copy is needed because only points into the array that the assignment replaces.
      Json keep = *only;
      *t = std::move(keep);
      return;
    }
  }
  if (!v.contains("anyOf")) return;
  // The union is taken out first, so that an anyOf inside the surviving branch can move up into
  // its place. candidate points into this local copy and stays valid while v changes.
  Json any = *swap_remove(v, "anyOf");
  const Json* candidate = nullptr;
  if (any.is_array() && any.size() == 2) {
    if (is_null_branch(any[0])) {
      candidate = &any[1];
    } else if (is_null_branch(any[1])) {
      candidate = &any[0];
    }
  }
  if (candidate != nullptr && candidate->is_object()) {
    for (const auto& [k, val] : candidate->items()) {
      // Keys of the outer schema win, so a description beside the anyOf is kept over the one in
      // the branch.
      if (!v.contains(k)) v[k] = val;
    }
    return;
  }
  v["anyOf"] = std::move(any);
}

// The order of steps matters. Renaming oneOf first lets a nullable oneOf collapse too, and
// collapsing comes before the object check so that ["object","null"] also gets its properties and
// required. A schema that has both anyOf and oneOf keeps both.
void normalize_tool_schema(Json& v) {
  if (!v.is_object()) return;
  if (!v.contains("anyOf") && v.contains("oneOf")) {
    Json one = *swap_remove(v, "oneOf");
    v["anyOf"] = std::move(one);
  }
  simplify_nullable_schema(v);
  if (auto t = v.find("type"); t != v.end() && t->is_string() && t->get<std::string>() == "object") {
    if (!v.contains("properties")) v["properties"] = Json::object();
    if (!v.contains("required")) v["required"] = Json::array();
  }
  for (const char* key : {"properties", "$defs", "definitions"}) {
    if (auto it = v.find(key); it != v.end() && it->is_object()) {
      for (auto& [k, child] : it->items()) normalize_tool_schema(child);
    }
  }
  for (const char* key : {"anyOf", "allOf", "prefixItems"}) {
    if (auto it = v.find(key); it != v.end() && it->is_array()) {
      for (auto& child : *it) normalize_tool_schema(child);
    }
  }
  // Both keys may also hold a boolean, which is left as it is.
  if (auto it = v.find("items"); it != v.end() && it->is_object()) normalize_tool_schema(*it);
  if (auto it = v.find("additionalProperties"); it != v.end() && it->is_object()) normalize_tool_schema(*it);
}

// Keeps at most 128 characters. A dot or an é each give one underscore, so "a.é" becomes "a__". An
// empty name stays empty.
std::string sanitize_function_name(std::string_view name) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size() && chars < 128; ++chars) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (std::isalnum(c) || c == '_' || c == '-') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    out += '_';
    // One '_' per character, whatever its encoded length.
    std::size_t len = 1;
    if ((c & 0xE0) == 0xC0) len = 2;
    else if ((c & 0xF0) == 0xE0) len = 3;
    else if ((c & 0xF8) == 0xF0) len = 4;
    // The limit keeps a sequence cut off at the end of the name from moving i past it.
    i += std::min(len, name.size() - i);
  }
  return out;
}

// The file form has a filename in any case, falling back to document.pdf; the document form leaves
// out the title when there is no name.
Json document_to_content_part(const conversation::DocumentContent& doc, bool document_shape) {
  Json part = Json::object();
  if (!document_shape) {
    part["type"] = "file";
    Json file = Json::object();
    file["filename"] = doc.name ? *doc.name : std::string("document.pdf");
    file["file_data"] = "data:" + doc.mime_type + ";base64," + doc.data;
    part["file"] = std::move(file);
    return part;
  }
  part["type"] = "document";
  Json source = Json::object();
  source["type"] = "base64";
  source["media_type"] = doc.mime_type;
  source["data"] = doc.data;
  part["source"] = std::move(source);
  if (doc.name) part["title"] = *doc.name;
  return part;
}

Json image_to_content_part(const conversation::ImageContent& image, bool anthropic_shape) {
  Json part = Json::object();
  if (!anthropic_shape) {
    part["type"] = "image_url";
    part["image_url"] = Json{{"url", "data:" + image.mime_type + ";base64," + image.data}};
    return part;
  }
  part["type"] = "image";
  Json source = Json::object();
  source["type"] = "base64";
  source["media_type"] = image.mime_type;
  source["data"] = image.data;
  part["source"] = std::move(source);
  return part;
}

void validate_tool_schemas(Json& tools) {
  if (!tools.is_array()) return;
  for (auto& tool : tools) {
    if (!tool.is_object()) continue;
    auto fn = tool.find("function");
    if (fn == tool.end() || !fn->is_object()) continue;
    auto params = fn->find("parameters");
    if (params == fn->end() || !params->is_object()) continue;
    // The type has to be set before normalizing, which adds properties and required only to
    // schemas of type "object".
    if (!params->contains("type")) (*params)["type"] = "object";
    normalize_tool_schema(*params);
  }
}

bool is_internal_request_param(std::string_view key) {
  return key == "cache_ttl" || key == "thinking_effort" || key == "emit_clear_thinking" ||
         key == "disable_prompt_cache" || key == "preserve_thinking_context" || key == "preserve_unsigned_thinking";
}

}  // namespace tovan::wire_formats

namespace tovan::wire_formats::openai_responses {

// A line without a colon is a field name as a whole. An empty line or one that starts with a colon
// gives an empty name, not nullopt.
std::optional<std::string_view> sse_field_name(std::string_view line) {
  const std::string_view name = line.substr(0, line.find(':'));
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(c < 0x80 && (std::isalnum(c) || c == '_' || c == '-'))) return std::nullopt;
  }
  return name;
}

}  // namespace tovan::wire_formats::openai_responses
