#include "tovan/computer_controller/xlsx_addressing.hpp"

#include <tovan/unicode/case_mapping.hpp>
#include <unicode/uchar.h>

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/mcp_builtin/quoted_text.hpp"
#include "tovan/base/try.hpp"

namespace tovan::computer_controller::xlsx {

std::expected<CellRef, std::string> parse_cell_reference(std::string_view text) {
  std::u32string letters;
  std::string digits;
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = base::next_code_point(text, i);
    // ASCII letters and digits decide without a property lookup.
    if (c < 0x80 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
      if (!digits.empty()) return std::unexpected("Invalid cell reference format");
      letters += (c >= 'a') ? c - 'a' + 'A' : c;
      continue;
    }
    if (c >= '0' && c <= '9') {
      digits += static_cast<char>(c);
      continue;
    }
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) {
      if (!digits.empty()) return std::unexpected("Invalid cell reference format");
      letters += (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
    } else if ((U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0) {
      base::append_utf8(digits, c);
    } else {
      return std::unexpected("Invalid character in cell reference");
    }
  }
  std::uint32_t column = 0;
  for (char32_t c : letters) {
    if (c < 'A' || c > 'Z') return std::unexpected("Invalid column letter");
    const std::uint64_t next = std::uint64_t{column} * 26 + (c - 'A' + 1);
    if (next > UINT32_MAX) return std::unexpected("Column number out of range");
    column = static_cast<std::uint32_t>(next);
  }
  std::uint32_t row = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), row);
  if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) {
    return std::unexpected("Invalid row number");
  }
  return CellRef{row, column};
}

std::expected<Range, std::string> parse_range(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    return std::unexpected("Invalid range format. Expected format: 'A1:B10'");
  }
  TOVAN_TRY(auto start, parse_cell_reference(text.substr(0, colon)));
  TOVAN_TRY(auto end, parse_cell_reference(text.substr(colon + 1)));
  auto row_ok = [](std::uint32_t r) { return r >= 1 && r <= max_rows; };
  auto col_ok = [](std::uint32_t c) { return c >= 1 && c <= max_columns; };
  if (!row_ok(start.row) || !row_ok(end.row)) return std::unexpected(fmt::format("Row must be between 1 and {}", max_rows));
  if (!col_ok(start.column) || !col_ok(end.column)) {
    return std::unexpected(fmt::format("Column must be between 1 and {}", max_columns));
  }
  if (end.row < start.row || end.column < start.column) return std::unexpected("Range start must not follow range end");
  const std::uint64_t cells =
      std::uint64_t{end.row - start.row + 1} * std::uint64_t{end.column - start.column + 1};
  if (cells > max_range_cells) {
    return std::unexpected(fmt::format("Range contains {} cells; maximum is {}", cells, max_range_cells));
  }
  return Range{start.row, start.column, end.row, end.column};
}

std::string column_letters(std::uint32_t column) {
  std::string out;
  while (column > 0) {
    const std::uint32_t r = (column - 1) % 26;
    out.insert(out.begin(), static_cast<char>('A' + r));
    column = (column - 1) / 26;
  }
  return out;
}

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[1200];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buf, ptr);
}

std::string pretty(const CellValue& cell, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  std::string out;
  out.reserve(96 + 3 * pad.size());
  out += "CellValue {\n";
  out += pad + "    value: " + mcp_builtin::quoted_text(cell.value) + ",\n";
  if (cell.formula) {
    out += pad + "    formula: Some(\n" + pad + "        " + mcp_builtin::quoted_text(*cell.formula) + ",\n" + pad + "    ),\n";
  } else {
    out += pad + "    formula: None,\n";
  }
  out += pad + "}";
  return out;
}

std::string pretty_texts(const std::vector<std::string>& texts) {
  if (texts.empty()) return "[]";
  std::string out = "[\n";
  for (const auto& t : texts) out += "    " + mcp_builtin::quoted_text(t) + ",\n";
  out += "]";
  return out;
}

std::string pretty_pairs(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
  if (pairs.empty()) return "[]";
  std::string out = "[\n";
  for (const auto& [a, b] : pairs) out += fmt::format("    (\n        {},\n        {},\n    ),\n", a, b);
  out += "]";
  return out;
}

std::string to_lower(std::string_view text) { return unicode::to_lower(text); }

std::string to_upper(std::string_view text) { return unicode::to_upper(text); }

}  // namespace tovan::computer_controller::xlsx
