/*
 * Lays out a five-column text table by display width rather than bytes. The widths from
 * column_widths must be passed to both header_row and format_row, or the columns will not line up.
 * Cells are cut with dots or padded with blanks to fit.
 */
#include "tovan/cli/commands/skills_table.hpp"

#include <algorithm>

#include "tovan/output/style.hpp"

namespace tovan::cli::commands::skills_table {

namespace {

constexpr std::array<std::string_view, 5> kTitles = {"Name", "Description", "Description tokens", "Content tokens",
                                                     "Location"};
constexpr std::string_view kSeparator = " | ";

std::size_t width_of(std::string_view text) { return output::display_width(text); }

// Subtraction that stops at 0, since an unsigned difference would wrap to a huge width.
std::size_t less(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

// The byte length of the UTF-8 character starting at `at`.
std::size_t char_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // A stray continuation byte counts as length 1, so a scan always advances; the min below keeps a
  // sequence broken off at the end inside the text.
  std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(n, text.size() - at);
}

}  // namespace

SkillTableWidths column_widths(const std::vector<SkillTableRow>& rows, std::optional<std::size_t> max_width) {
  SkillTableWidths w{};
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = width_of(kTitles[i]);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = std::max(w[i], width_of(row[i]));
  }
  if (max_width) {
    // With a limit of 80 and natural widths 10, 50, 18, 14, 40, the separators take 12 and the
    // token columns 32, leaving 36. The name keeps 10, the description gets 26 - 4 = 22, and the
    // location the last 4, which adds up to 80 again.
    std::size_t room = less(*max_width, 4 * kSeparator.size());
    room = less(room, w[2] + w[3]);
    w[0] = std::min(w[0], less(room, 8));
    room = less(room, w[0]);
    w[1] = std::min(w[1], less(room, 4));
    room = less(room, w[1]);
    w[4] = std::min(w[4], room);
  }
  return w;
}

std::string truncate_to_width(std::string_view text, std::size_t width) {
  if (width_of(text) <= width) return std::string(text);
  // Below 4 columns no character fits beside the three dots, so width 2 gives "..".
  if (width < 4) return std::string(width, '.');
  std::size_t end = 0;
  std::size_t used = 0;
  while (end < text.size()) {
    const std::size_t n = char_length(text, end);
    const std::size_t w = width_of(text.substr(end, n));
    // Three columns stay reserved for the dots. Two-column characters can leave the result one
    // short: at width 10, three of them and the dots fill 9.
    if (used + w + 3 > width) break;
    used += w;
    end += n;
  }
  return std::string(text.substr(0, end)) + "...";
}

std::string pad_to_width(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t w = width_of(text);
  if (w < width) out.append(width - w, ' ');
  return out;
}

std::string format_row(const SkillTableRow& cells, const SkillTableWidths& widths) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i != 0) line += kSeparator;
    // Token cells skip truncation because column_widths never makes these columns narrower than
    // their title or longest count.
    const bool token_column = i == 2 || i == 3;
    line += pad_to_width(token_column ? cells[i] : truncate_to_width(cells[i], widths[i]), widths[i]);
  }
  return line;
}

std::string header_row(const SkillTableWidths& widths, std::optional<std::size_t> max_width) {
  SkillTableRow titles;
  for (std::size_t i = 0; i < titles.size(); ++i) titles[i] = std::string(kTitles[i]);
  std::string line = format_row(titles, widths);
  return max_width ? truncate_to_width(line, *max_width) : line;
}

}  // namespace tovan::cli::commands::skills_table
