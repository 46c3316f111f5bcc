#include "tovan/computer_controller/xlsx_tool.hpp"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "file_bytes.hpp"
#include "tovan/base/try.hpp"
#include "tovan/mcp_builtin/quoted_text.hpp"
#include "tovan/computer_controller/xlsx_addressing.hpp"
#include "tovan/computer_controller/xlsx_workbook.hpp"

namespace tovan::computer_controller {

namespace {

using xlsx::CellValue;
using xlsx::Workbook;
using xlsx::Worksheet;

ToolError internal(std::string message) { return ToolError{error_code::internal_error, std::move(message)}; }

// Writers of one file take turns: a change is read, made and renamed into place before
// the next writer reads the file.
std::unique_lock<std::mutex> lock_for(const std::string& path) {
  static std::mutex table_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::error_code ec;
  auto key = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec).string();
  if (key.empty()) key = path;
  std::mutex* m = nullptr;
  {
    std::lock_guard guard(table_mutex);
    auto& slot = locks[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    m = slot.get();
  }
  return std::unique_lock<std::mutex>(*m);
}

std::expected<Workbook, ToolError> open_workbook(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(internal("Failed to read Excel file"));
  auto wb = Workbook::read(*bytes);
  if (!wb) return std::unexpected(internal("Failed to read Excel file"));
  return std::move(*wb);
}

std::expected<void, ToolError> save_workbook(const Workbook& wb, const std::string& path) {
  auto bytes = wb.build();
  if (!bytes) return std::unexpected(internal("Failed to save Excel file"));
  if (!replace_file(path, xlsx::temporary_path(path), *bytes)) return std::unexpected(internal("Failed to save Excel file"));
  return {};
}

std::expected<const Worksheet*, ToolError> select_worksheet(const Workbook& wb, const std::optional<std::string>& name) {
  if (name) {
    for (const auto& s : wb.worksheets()) {
      if (s.name == *name) return &s;
    }
    return std::unexpected(internal("Worksheet not found"));
  }
  if (wb.worksheets().empty()) return std::unexpected(internal("Worksheet index out of bounds"));
  return &wb.worksheets().front();
}

CellValue cell_value(const xlsx::Cell& cell) {
  CellValue v{cell.value_text(), std::nullopt};
  if (!cell.formula.empty()) v.formula = cell.formula;
  return v;
}

std::string list_worksheets(const Workbook& wb) {
  const auto& sheets = wb.worksheets();
  if (sheets.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    out += fmt::format(
        "    WorksheetInfo {{\n        name: {},\n        index: {},\n        column_count: {},\n        row_count: {},\n    }},\n",
        mcp_builtin::quoted_text(sheets[i].name), i, sheets[i].max_column, sheets[i].max_row);
  }
  out += "]";
  return out;
}

std::string get_columns(const Worksheet& sheet) {
  std::vector<std::string> names;
  for (std::uint32_t c = 1; c <= sheet.max_column; ++c) {
    const auto* cell = sheet.cell(1, c);
    names.push_back(cell != nullptr ? cell->value_text() : std::string());
  }
  return xlsx::pretty_texts(names);
}

ToolOutcome get_range(const Worksheet& sheet, const std::string& range_text) {
  auto range = xlsx::parse_range(range_text);
  if (!range) return std::unexpected(internal(range.error()));
  std::string out = fmt::format("RangeData {{\n    start_row: {},\n    end_row: {},\n    start_col: {},\n    end_col: {},\n    values: [\n",
                                range->start_row, range->end_row, range->start_col, range->end_col);
  const std::uint64_t cells = std::uint64_t{range->end_row - range->start_row + 1} * (range->end_col - range->start_col + 1);
  out.reserve(out.size() + cells * 120);
  for (std::uint32_t r = range->start_row; r <= range->end_row; ++r) {
    out += "        [\n";
    for (std::uint32_t c = range->start_col; c <= range->end_col; ++c) {
      const auto* cell = sheet.cell(r, c);
      out += "            ";
      out += xlsx::pretty(cell != nullptr ? cell_value(*cell) : CellValue{}, 12);
      out += ",\n";
    }
    out += "        ],\n";
  }
  out += "    ],\n}";
  return out;
}

std::string find_text(const Worksheet& sheet, const std::string& search, bool case_sensitive) {
  const std::string needle = case_sensitive ? search : xlsx::to_lower(search);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> matches;
  for (const auto& [pos, cell] : sheet.cells) {
    const std::string text = cell.value_text();
    const std::string hay = case_sensitive ? text : xlsx::to_lower(text);
    if (hay.find(needle) != std::string::npos) matches.push_back(pos);
  }
  return "Found matches at: " + xlsx::pretty_pairs(matches);
}

ToolOutcome update_cell(const XlsxToolParams& p) {
  const std::string sheet_name = p.worksheet.value_or("Sheet1");
  auto lock = lock_for(p.path);
  TOVAN_TRY(auto wb, open_workbook(p.path));
  // A cell beyond the grid is refused: a narrowed number would address another cell.
  if (*p.row < 1 || *p.row > xlsx::max_rows) return std::unexpected(internal(fmt::format("Row must be between 1 and {}", xlsx::max_rows)));
  if (*p.col < 1 || *p.col > xlsx::max_columns) {
    return std::unexpected(internal(fmt::format("Column must be between 1 and {}", xlsx::max_columns)));
  }
  auto set = wb.set_cell(sheet_name, static_cast<std::uint32_t>(*p.row), static_cast<std::uint32_t>(*p.col),
                          xlsx::typed_value(*p.value));
  if (!set) return std::unexpected(internal(set.error()));
  TOVAN_TRY_VOID(save_workbook(wb, p.path));
  return fmt::format("Updated cell ({}, {}) to '{}' in worksheet '{}'", *p.row, *p.col, *p.value, sheet_name);
}

}  // namespace

ToolOutcome xlsx_tool(const XlsxToolParams& p) {
  switch (p.operation) {
    case XlsxOperation::get_range:
      if (!p.range) return tool_error(error_code::invalid_params, "Missing 'range' parameter");
      break;
    case XlsxOperation::find_text:
      if (!p.search_text) return tool_error(error_code::invalid_params, "Missing 'search_text' parameter");
      break;
    case XlsxOperation::update_cell:
    case XlsxOperation::get_cell:
      if (!p.row) return tool_error(error_code::invalid_params, "Missing 'row' parameter");
      if (!p.col) return tool_error(error_code::invalid_params, "Missing 'col' parameter");
      if (p.operation == XlsxOperation::update_cell && !p.value) {
        return tool_error(error_code::invalid_params, "Missing 'value' parameter");
      }
      break;
    default: break;
  }
  if (p.operation == XlsxOperation::update_cell) return update_cell(p);
  if (p.operation == XlsxOperation::save) {
    auto lock = lock_for(p.path);
    TOVAN_TRY(auto wb, open_workbook(p.path));
    TOVAN_TRY_VOID(save_workbook(wb, p.path));
    return "File saved successfully.";
  }
  TOVAN_TRY(auto wb, open_workbook(p.path));
  if (p.operation == XlsxOperation::list_worksheets) return list_worksheets(wb);
  TOVAN_TRY(auto sheet, select_worksheet(wb, p.worksheet));
  switch (p.operation) {
    case XlsxOperation::get_columns: return get_columns(*sheet);
    case XlsxOperation::get_range: return get_range(*sheet, *p.range);
    case XlsxOperation::find_text: return find_text(*sheet, *p.search_text, p.case_sensitive);
    case XlsxOperation::get_cell: {
      const xlsx::Cell* cell = *p.row <= UINT32_MAX && *p.col <= UINT32_MAX
                                   ? (sheet)->cell(static_cast<std::uint32_t>(*p.row), static_cast<std::uint32_t>(*p.col))
                                   : nullptr;
      if (cell == nullptr) return std::unexpected(internal("Cell not found"));
      return xlsx::pretty(cell_value(*cell));
    }
    default: break;
  }
  return std::unexpected(internal("unknown operation"));
}

}  // namespace tovan::computer_controller
