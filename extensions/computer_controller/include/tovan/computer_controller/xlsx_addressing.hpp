#pragma once
// A1 cell and range references, what one cell holds as text, and the pretty record form
// in which the spreadsheet tool writes its results.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovan::computer_controller::xlsx {

inline constexpr std::uint32_t max_rows = 1048576;
inline constexpr std::uint32_t max_columns = 16384;
inline constexpr std::uint64_t max_range_cells = 100000;

struct CellRef {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
};

struct Range {
  std::uint32_t start_row = 0, start_col = 0, end_row = 0, end_col = 0;
};

[[nodiscard]] std::expected<CellRef, std::string> parse_cell_reference(std::string_view text);
[[nodiscard]] std::expected<Range, std::string> parse_range(std::string_view text);
// Column letters, 1 = A.
[[nodiscard]] std::string column_letters(std::uint32_t column);

struct CellValue {
  std::string value;
  std::optional<std::string> formula;
};

// The shortest text that reads back as the same number, never in exponent form.
[[nodiscard]] std::string number_text(double value);

// Pretty record forms, `indent` spaces deep where a record starts mid-line.
[[nodiscard]] std::string pretty(const CellValue& cell, int indent = 0);
[[nodiscard]] std::string pretty_texts(const std::vector<std::string>& texts);
[[nodiscard]] std::string pretty_pairs(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs);

// Full Unicode case mappings.
[[nodiscard]] std::string to_lower(std::string_view text);
[[nodiscard]] std::string to_upper(std::string_view text);

}  // namespace tovan::computer_controller::xlsx
