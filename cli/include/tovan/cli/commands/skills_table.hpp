#pragma once
// The plain-text table `tovan skills list` prints: five columns joined by " | ", the text
// columns shrunk to fit a terminal width. Widths are terminal columns, never bytes.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::cli::commands::skills_table {

// name, description, description tokens, content tokens, location
using SkillTableRow = std::array<std::string, 5>;
using SkillTableWidths = std::array<std::size_t, 5>;

[[nodiscard]] SkillTableWidths column_widths(const std::vector<SkillTableRow>& rows,
                                             std::optional<std::size_t> max_width);
[[nodiscard]] std::string header_row(const SkillTableWidths& widths, std::optional<std::size_t> max_width);
[[nodiscard]] std::string format_row(const SkillTableRow& cells, const SkillTableWidths& widths);
// The text when it fits, else whole characters and "..." (only dots below 4 columns).
[[nodiscard]] std::string truncate_to_width(std::string_view text, std::size_t width);
[[nodiscard]] std::string pad_to_width(std::string_view text, std::size_t width);

}  // namespace tovan::cli::commands::skills_table
