#pragma once
// Our workbook reader and writer over the package's parts. Reading gives every
// worksheet's cells; saving rewrites only the parts a change touched and copies every
// other part as it was, through "<name>.xlsxtmp" renamed over the target.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovan::computer_controller::xlsx {

struct Cell {
  enum class Kind { none, text, rich_text, number, boolean, error };
  Kind kind = Kind::none;
  std::string text;  // text, rich text (runs joined) or error code
  double number = 0;
  bool boolean = false;
  std::string formula;  // empty when the cell has none
  // The text its stored value shows.
  [[nodiscard]] std::string value_text() const;
};

struct Worksheet {
  std::string name;
  std::string part;  // the sheet part's name in the package
  std::map<std::pair<std::uint32_t, std::uint32_t>, Cell> cells;  // (row, column), row-major
  std::uint32_t max_row = 0;
  std::uint32_t max_column = 0;
  [[nodiscard]] const Cell* cell(std::uint32_t row, std::uint32_t column) const;
};

// A stored value as update_cell types it from text.
[[nodiscard]] Cell typed_value(const std::string& text);

class Workbook {
public:
  [[nodiscard]] static std::expected<Workbook, std::string> read(std::string_view package);
  [[nodiscard]] const std::vector<Worksheet>& worksheets() const;
  // Sets the cell's stored value and removes its formula; the cell keeps its style.
  [[nodiscard]] std::expected<void, std::string> set_cell(const std::string& worksheet, std::uint32_t row,
                                                         std::uint32_t column, const Cell& value);
  [[nodiscard]] std::expected<std::string, std::string> build() const;

  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();

  struct Impl;

private:
  explicit Workbook(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "<name>.xlsxtmp" beside the target ("xlsx" standing in for a missing extension).
[[nodiscard]] std::filesystem::path temporary_path(const std::filesystem::path& target);

}  // namespace tovan::computer_controller::xlsx
