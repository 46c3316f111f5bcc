#include "tovan/computer_controller/tool_params.hpp"

#include <array>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "tovan/base/try.hpp"

namespace tovan::computer_controller {

namespace {

using namespace std::string_literals;

constexpr std::array<std::string_view, 2> pdf_operation_names{"extract_text", "extract_images"};
constexpr std::array<std::string_view, 2> docx_operation_names{"extract_text", "update_doc"};
constexpr std::array<std::string_view, 4> docx_mode_names{"append", "replace", "structured", "add_image"};
constexpr std::array<std::string_view, 4> alignment_names{"left", "center", "right", "justified"};
constexpr std::array<std::string_view, 7> xlsx_operation_names{
    "list_worksheets", "get_columns", "get_range", "find_text", "update_cell", "get_cell", "save"};

// Enumerations are plain strings naming one value.
template <class E, std::size_t N>
auto enum_field(const std::array<std::string_view, N>& names) {
  return [&names](const json::Node& n) -> json::Result<E> {
    if (!n.is_string()) return std::unexpected(n.invalid_type("a string"));
    TOVAN_TRY(auto index, json::match_name(n.value().get_ref<const std::string&>(), names, n));
    return static_cast<E>(index);
  };
}

Json type_null_pair(std::string_view type) { return Json::array({std::string(type), "null"}); }

Json required_text(std::string_view description) {
  Json v = Json::object();
  v["type"] = "string";
  v["description"] = description;
  return v;
}

Json optional_text(std::string_view description) {
  Json v = Json::object();
  v["type"] = type_null_pair("string");
  v["description"] = description;
  return v;
}

Json optional_boolean(std::string_view description) {
  Json v = Json::object();
  v["type"] = type_null_pair("boolean");
  v["description"] = description;
  return v;
}

Json optional_unsigned(std::string_view format, std::string_view description) {
  Json v = Json::object();
  v["type"] = type_null_pair("integer");
  v["format"] = format;
  v["minimum"] = 0;
  v["description"] = description;
  return v;
}

Json reference(std::string_view def, std::string_view description) {
  Json v = Json::object();
  v["$ref"] = "#/$defs/" + std::string(def);
  v["description"] = description;
  return v;
}

Json optional_reference(std::string_view def, std::string_view description) {
  Json ref = Json::object();
  ref["$ref"] = "#/$defs/" + std::string(def);
  Json null = Json::object();
  null["type"] = "null";
  Json v = Json::object();
  v["anyOf"] = Json::array({ref, null});
  v["description"] = description;
  return v;
}

Json enumeration(std::initializer_list<std::pair<std::string_view, std::string_view>> values,
                 std::string_view description) {
  Json one_of = Json::array();
  for (auto [name, text] : values) {
    Json v = Json::object();
    v["type"] = "string";
    v["const"] = name;
    v["description"] = text;
    one_of.push_back(std::move(v));
  }
  Json def = Json::object();
  def["oneOf"] = std::move(one_of);
  def["description"] = description;
  return def;
}

Json root(Json properties, std::optional<std::string_view> description, std::string_view title, Json defs) {
  Json v = Json::object();
  v["type"] = "object";
  v["properties"] = std::move(properties);
  v["required"] = Json::array({"path", "operation"});
  if (description) v["description"] = *description;
  v["title"] = title;
  v["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  v["$defs"] = std::move(defs);
  return v;
}

}  // namespace

json::Result<PdfToolParams> PdfToolParams::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct PdfToolParams", {.positional = false});
  PdfToolParams out;
  out.path = r.required<std::string>("path");
  out.operation = r.required("operation", enum_field<PdfOperation>(pdf_operation_names));
  return r.finish(std::move(out));
}

json::Result<DocxTextStyle> DocxTextStyle::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct DocxTextStyle", {.positional = false});
  DocxTextStyle out;
  out.bold = r.optional<bool>("bold");
  out.italic = r.optional<bool>("italic");
  out.underline = r.optional<bool>("underline");
  out.size = r.optional<std::uint32_t>("size");
  out.color = r.optional<std::string>("color");
  out.alignment = r.optional("alignment", enum_field<TextAlignment>(alignment_names));
  return r.finish(std::move(out));
}

json::Result<DocxUpdateParams> DocxUpdateParams::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct DocxUpdateParams", {.positional = false});
  DocxUpdateParams out;
  out.mode = r.defaulted("mode", DocxUpdateMode::append, enum_field<DocxUpdateMode>(docx_mode_names));
  out.old_text = r.optional<std::string>("old_text");
  out.level = r.optional<std::string>("level");
  out.image_path = r.optional<std::string>("image_path");
  out.width = r.optional<std::uint32_t>("width");
  out.height = r.optional<std::uint32_t>("height");
  out.style = r.optional<DocxTextStyle>("style");
  return r.finish(std::move(out));
}

json::Result<DocxToolParams> DocxToolParams::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct DocxToolParams", {.positional = false});
  DocxToolParams out;
  out.path = r.required<std::string>("path");
  out.operation = r.required("operation", enum_field<DocxOperation>(docx_operation_names));
  out.content = r.optional<std::string>("content");
  out.params = r.optional<DocxUpdateParams>("params");
  return r.finish(std::move(out));
}

json::Result<XlsxToolParams> XlsxToolParams::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct XlsxToolParams", {.positional = false});
  XlsxToolParams out;
  out.path = r.required<std::string>("path");
  out.operation = r.required("operation", enum_field<XlsxOperation>(xlsx_operation_names));
  out.worksheet = r.optional<std::string>("worksheet");
  out.range = r.optional<std::string>("range");
  out.search_text = r.optional<std::string>("search_text");
  out.case_sensitive = r.defaulted<bool>("case_sensitive", false);
  out.row = r.optional<std::uint64_t>("row");
  out.col = r.optional<std::uint64_t>("col");
  out.value = r.optional<std::string>("value");
  return r.finish(std::move(out));
}

const Json& pdf_tool_schema() {
  static const Json schema = [] {
    Json props = Json::object();
    props["path"] = required_text("Path to the PDF file");
    props["operation"] = reference("PdfOperation", "Operation to perform on the PDF");
    Json defs = Json::object();
    defs["PdfOperation"] = enumeration({{"extract_text", "Extract all text content from the PDF"},
                                        {"extract_images", "Extract and save embedded images to PNG files"}},
                                       "Parameters for the pdf_tool\nEnum for operation parameter in pdf_tool");
    return root(std::move(props), std::nullopt, "PdfToolParams", std::move(defs));
  }();
  return schema;
}

const Json& docx_tool_schema() {
  static const Json schema = [] {
    Json props = Json::object();
    props["path"] = required_text("Path to the DOCX file");
    props["operation"] = reference("DocxOperation", "Operation to perform on the DOCX");
    props["content"] = optional_text("Content to write (required for update_doc operation)");
    props["params"] = optional_reference("DocxUpdateParams", "Additional parameters for update_doc operation");

    Json update = Json::object();
    update["type"] = "object";
    Json up = Json::object();
    Json mode = reference("DocxUpdateMode", "Update mode (default: append)");
    mode["default"] = "append";
    up["mode"] = std::move(mode);
    up["old_text"] = optional_text("Text to replace (required for replace mode)");
    up["level"] = optional_text("Heading level for structured mode (e.g., 'Heading1', 'Heading2')");
    up["image_path"] = optional_text("Path to the image file (required for add_image mode)");
    up["width"] = optional_unsigned("uint32", "Image width in pixels (optional)");
    up["height"] = optional_unsigned("uint32", "Image height in pixels (optional)");
    up["style"] = optional_reference("DocxTextStyle", "Styling options for the text");
    update["properties"] = std::move(up);
    update["description"] = "Additional parameters for update_doc operation";

    Json style = Json::object();
    style["type"] = "object";
    Json sp = Json::object();
    sp["bold"] = optional_boolean("Make text bold");
    sp["italic"] = optional_boolean("Make text italic");
    sp["underline"] = optional_boolean("Make text underlined");
    sp["size"] = optional_unsigned("uint32", "Font size in points");
    sp["color"] = optional_text("Text color in hex format (e.g., 'FF0000' for red)");
    sp["alignment"] = optional_reference("TextAlignment", "Text alignment");
    style["properties"] = std::move(sp);
    style["description"] = "Styling options for text in docx_tool";

    Json defs = Json::object();
    defs["DocxOperation"] =
        enumeration({{"extract_text", "Extract all text content and structure from the DOCX"},
                     {"update_doc", "Create a new DOCX or update existing one with provided content"}},
                    "Enum for operation parameter in docx_tool");
    defs["DocxUpdateParams"] = std::move(update);
    defs["DocxUpdateMode"] = enumeration({{"append", "Add content to end of document (default)"},
                                          {"replace", "Replace specific text with new content"},
                                          {"structured", "Add content with specific heading level and styling"},
                                          {"add_image", "Add an image to the document (with optional caption)"}},
                                         "Enum for update mode in docx_tool params");
    defs["DocxTextStyle"] = std::move(style);
    defs["TextAlignment"] = enumeration({{"left", "Left alignment"},
                                         {"center", "Center alignment"},
                                         {"right", "Right alignment"},
                                         {"justified", "Justified alignment"}},
                                        "Enum for text alignment in docx_tool params");
    return root(std::move(props), "Parameters for the docx_tool", "DocxToolParams", std::move(defs));
  }();
  return schema;
}

const Json& xlsx_tool_schema() {
  static const Json schema = [] {
    Json props = Json::object();
    props["path"] = required_text("Path to the XLSX file");
    props["operation"] = reference("XlsxOperation", "Operation to perform on the XLSX file");
    props["worksheet"] = optional_text("Worksheet name (if not provided, uses first worksheet)");
    props["range"] = optional_text("Cell range in A1 notation (e.g., 'A1:C10') for get_range operation");
    props["search_text"] = optional_text("Text to search for in find_text operation");
    Json cs = Json::object();
    cs["type"] = "boolean";
    cs["description"] = "Whether search should be case-sensitive";
    cs["default"] = false;
    props["case_sensitive"] = std::move(cs);
    props["row"] = optional_unsigned("uint64", "Row number for update_cell and get_cell operations");
    props["col"] = optional_unsigned("uint64", "Column number for update_cell and get_cell operations");
    props["value"] = optional_text("New value for update_cell operation");
    Json defs = Json::object();
    defs["XlsxOperation"] = enumeration({{"list_worksheets", "List all worksheets in the workbook"},
                                         {"get_columns", "Get column names from a worksheet"},
                                         {"get_range", "Get values and formulas from a cell range"},
                                         {"find_text", "Search for text in a worksheet"},
                                         {"update_cell", "Update a single cell's value"},
                                         {"get_cell", "Get value and formula from a specific cell"},
                                         {"save", "Save changes back to the file"}},
                                        "Parameters for the xlsx_tool\nEnum for operation parameter in xlsx_tool");
    return root(std::move(props), std::nullopt, "XlsxToolParams", std::move(defs));
  }();
  return schema;
}

}  // namespace tovan::computer_controller
