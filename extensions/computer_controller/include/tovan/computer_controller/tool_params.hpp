/*
 * Plain records that carry a tool call's arguments from JSON to the tool functions. Each from_json
 * turns a JSON node into a typed record or a failed json::Result, so the tools themselves work on
 * fields and not on raw JSON. Optional members tell an argument that was left out from one that
 * was given, while members with an initializer start from a definite default. The records for a
 * docx call nest: the tool's parameters hold the update parameters, which hold the text style.
 */
#pragma once
// The parameter records of pdf_tool, docx_tool and xlsx_tool, read from a call's JSON
// arguments, and the input schemas the tool list shows for them.

#include <cstdint>
#include <optional>
#include <string>

#include <tovan/json/json.hpp>

namespace tovan::computer_controller {

enum class PdfOperation { extract_text, extract_images };

struct PdfToolParams {
  std::string path;
  PdfOperation operation = PdfOperation::extract_text;
  static json::Result<PdfToolParams> from_json(const json::Node& node);
};

enum class DocxOperation { extract_text, update_doc };
enum class DocxUpdateMode { append, replace, structured, add_image };
enum class TextAlignment { left, center, right, justified };

struct DocxTextStyle {
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<bool> underline;
  std::optional<std::uint32_t> size;
  std::optional<std::string> color;
  std::optional<TextAlignment> alignment;
  static json::Result<DocxTextStyle> from_json(const json::Node& node);
};

// With no mode given, a default-made record appends, which agrees with the "(default)" mark in the
// tool's description.
struct DocxUpdateParams {
  DocxUpdateMode mode = DocxUpdateMode::append;
  std::optional<std::string> old_text;
  std::optional<std::string> level;
  std::optional<std::string> image_path;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<DocxTextStyle> style;
  static json::Result<DocxUpdateParams> from_json(const json::Node& node);
};

struct DocxToolParams {
  std::string path;
  DocxOperation operation = DocxOperation::extract_text;
  std::optional<std::string> content;
  std::optional<DocxUpdateParams> params;
  static json::Result<DocxToolParams> from_json(const json::Node& node);
};

enum class XlsxOperation { list_worksheets, get_columns, get_range, find_text, update_cell, get_cell, save };

struct XlsxToolParams {
  std::string path;
  XlsxOperation operation = XlsxOperation::list_worksheets;
  std::optional<std::string> worksheet;
  std::optional<std::string> range;
  std::optional<std::string> search_text;
  bool case_sensitive = false;
  // Both numbers are 64 bits wide here while xlsx::CellRef holds 32, so bound them before
  // narrowing: 4294967297 would otherwise wrap to 1.
  std::optional<std::uint64_t> row;
  std::optional<std::uint64_t> col;
  std::optional<std::string> value;
  static json::Result<XlsxToolParams> from_json(const json::Node& node);
};

// The input schemas, keys in the order the model is shown them.
[[nodiscard]] const Json& pdf_tool_schema();
[[nodiscard]] const Json& docx_tool_schema();
[[nodiscard]] const Json& xlsx_tool_schema();

}  // namespace tovan::computer_controller
