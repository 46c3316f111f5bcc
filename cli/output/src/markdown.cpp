/*
 * Prints Markdown to the console, with pipe tables redrawn to even column widths and colours added
 * by a highlighter kept per thread. Text is cleaned first, and off a terminal the cleaned text is
 * written as it is. On a terminal it is split into lines and searched for a table outside fences:
 * what stands before the table is highlighted, the table is laid out and highlighted, and the same
 * function then takes the remaining text. Pieces go the same way, except that a first line
 * continuing printed text is split off and highlighted with its earlier part as context.
 */
#include "tovan/output/markdown.hpp"

#include <algorithm>
#include <optional>
#include <ostream>

#include "tovan/base/text.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/markdown_highlighter.hpp"
#include "tovan/output/settings.hpp"
#include "tovan/output/style.hpp"
#include "tovan/output/terminal_text.hpp"

namespace tovan::output {
namespace {

enum class Align { Left, Right, Centre };

// Takes off whole runs of bars at both ends: "| a | b |" leaves " a | b ", which split_bars cuts
// into two cells rather than four.
std::string_view strip_bars(std::string_view s) {
  while (!s.empty() && s.front() == '|') s.remove_prefix(1);
  while (!s.empty() && s.back() == '|') s.remove_suffix(1);
  return s;
}

// Gives one cell more than there are bars: "a||b" gives "a", "" and "b", and empty input gives one
// empty cell, so the result is never empty. The views point into the text behind `s`.
std::vector<std::string_view> split_bars(std::string_view s) {
  std::vector<std::string_view> cells;
  std::size_t start = 0;
  while (true) {
    const auto bar = s.find('|', start);
    cells.push_back(s.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return cells;
}

// The dash is required, so a lone ":" is content. A cell that passes is not empty, which
// layout_markdown_table relies on when it calls back().
bool is_separator_cell(std::string_view cell) {
  return !cell.empty() && cell.find_first_not_of("-:") == std::string_view::npos &&
         cell.find('-') != std::string_view::npos;
}

bool starts_fence(std::string_view trimmed) {
  return trimmed.size() >= 3 && (trimmed.starts_with("```") || trimmed.starts_with("~~~"));
}

bool is_table_line(std::string_view trimmed) {
  return !trimmed.empty() && trimmed.front() == '|' && trimmed.back() == '|';
}

// Pads by display_width rather than by bytes. When centring, an odd space goes to the right: "ab"
// in 5 columns gets 1 space before and 2 after. A cell wider than `width` comes back unpadded.
std::string aligned(std::string_view cell, std::size_t width, Align align) {
  const std::size_t w = display_width(cell);
  const std::size_t pad = width > w ? width - w : 0;
  std::size_t left = 0;
  if (align == Align::Right) left = pad;
  if (align == Align::Centre) left = pad / 2;
  std::string out(left, ' ');
  out += cell;
  out.append(pad - left, ' ');
  return out;
}

// Kept between calls so that the highlighter's record of unknown themes lasts and a warning is not
// repeated with each print on the same thread.
MarkdownHighlighter& thread_highlighter() {
  thread_local MarkdownHighlighter highlighter;
  return highlighter;
}

}  // namespace

// An empty cell counts as content too, so "---||---" does not pass as a separator row.
bool row_has_non_separator_cell(std::string_view row) {
  for (auto cell : split_bars(row)) {
    const auto t = base::trim_whitespace(cell, base::Whitespace::ascii);
    if (t.empty() || t.find_first_not_of(" -:") != std::string_view::npos) return true;
  }
  return false;
}

std::string highlighter_theme(Theme theme) {
  switch (theme) {
    case Theme::Light:
      return setting_text("TOVAN_CLI_LIGHT_THEME").value_or("GitHub");
    case Theme::Dark:
      return setting_text("TOVAN_CLI_DARK_THEME").value_or("zenburn");
    case Theme::Ansi:
      break;
  }
  return "base16";
}

void print_highlighted_markdown(std::string_view text, Theme theme) {
  const Console& c = console();
  *c.out << thread_highlighter().highlight(text, highlighter_theme(theme), !c.no_color());
}

namespace {

void print_highlighted_piece(std::string_view text, std::string_view line_start, Theme theme) {
  const Console& c = console();
  *c.out << thread_highlighter().highlight_piece(text, line_start, highlighter_theme(theme), !c.no_color());
}

}  // namespace

// Lays out "| a | bb |", "|:-:|--:|", "| ccc | d |" as follows: the widths become 3 and 2, the
// header is drawn as "|  a  | bb |", the rule as "|-----|----|" and the last row as "| ccc |  d
// |". The result has no line break at its end. The cells are views into `lines`, but the returned
// string owns its text.
std::string layout_markdown_table(const std::vector<std::string_view>& lines) {
  std::vector<std::vector<std::string_view>> rows;
  std::vector<Align> aligns;
  for (auto line : lines) {
    std::vector<std::string_view> cells;
    for (auto cell : split_bars(strip_bars(base::trim_whitespace(line, base::Whitespace::ascii)))) {
      cells.push_back(base::trim_whitespace(cell, base::Whitespace::ascii));
    }
    // There is at least one cell here, so all_of cannot pass on an empty list. A separator row
    // sets the alignments and is not kept as a row; a later one replaces the alignments of an
    // earlier one.
    if (std::all_of(cells.begin(), cells.end(), is_separator_cell)) {
      aligns.clear();
      for (auto cell : cells) {
        if (cell.size() >= 2 && cell.front() == ':' && cell.back() == ':') {
          aligns.push_back(Align::Centre);
        } else if (cell.back() == ':') {
          aligns.push_back(Align::Right);
        } else {
          aligns.push_back(Align::Left);
        }
      }
      continue;
    }
    rows.push_back(std::move(cells));
  }
  if (rows.empty()) return {};
  std::size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  // A column whose cells are all empty still gets one character of room.
  std::vector<std::size_t> widths(columns, 1);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], display_width(row[i]));
  }
  auto draw_row = [&](const std::vector<std::string_view>& row) {
    std::string line = "|";
    for (std::size_t i = 0; i < columns; ++i) {
      // Rows may have fewer cells than `columns`, and so may the separator row: missing cells are
      // drawn blank, missing alignments count as left.
      const Align a = i < aligns.size() ? aligns[i] : Align::Left;
      line += ' ';
      line += aligned(i < row.size() ? row[i] : std::string_view{}, widths[i], a);
      line += " |";
    }
    return line;
  };
  std::string out = draw_row(rows.front());
  out += "\n|";
  for (std::size_t w : widths) {
    out.append(w + 2, '-');
    out += '|';
  }
  for (std::size_t r = 1; r < rows.size(); ++r) {
    out += '\n';
    out += draw_row(rows[r]);
  }
  return out;
}

void print_markdown_table(const std::vector<std::string_view>& lines, Theme theme) {
  print_highlighted_markdown(layout_markdown_table(lines), theme);
}

namespace {

// Cleaned text on a terminal, its tables drawn. A piece (`end_last_line` false) leaves a
// last line without a line break open.
void print_clean_markdown(std::string_view text, Theme theme, bool end_last_line) {
  auto print_plain = [&](std::string_view part) {
    if (end_last_line) {
      print_highlighted_markdown(part, theme);
    } else {
      print_highlighted_piece(part, {}, theme);
    }
  };
  // Lines with the offset just after each one's line feed (npos for a last line without).
  struct Line {
    std::string_view text;
    std::size_t next;
  };
  std::vector<Line> lines;
  std::size_t pos = 0;
  // A text that ends in a line feed adds no empty last line: "a\n" gives one line, "a\nb" gives
  // two, the second with `next` at npos.
  while (pos <= text.size()) {
    const auto nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      if (pos < text.size()) lines.push_back({text.substr(pos), std::string_view::npos});
      break;
    }
    std::string_view line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({line, nl + 1});
    pos = nl + 1;
  }

  bool in_fence = false;
  std::optional<std::size_t> first;
  std::size_t last = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto trimmed = base::trim_whitespace(lines[i].text, base::Whitespace::ascii);
    if (starts_fence(trimmed)) {
      in_fence = !in_fence;
      continue;
    }
    // Bars inside a fenced block are content and start no table.
    if (in_fence) continue;
    if (is_table_line(trimmed)) {
      if (!first) first = i;
      last = i;
    } else if (first) {
      break;
    }
  }
  if (!first) return print_plain(text);
  // The test on `last` has to come first: it proves that the line after *first exists before that
  // line is read.
  const bool is_table =
      last > *first &&
      !row_has_non_separator_cell(strip_bars(base::trim_whitespace(lines[*first + 1].text, base::Whitespace::ascii)));
  if (!is_table) return print_plain(text);

  std::string before;
  for (std::size_t i = 0; i < *first; ++i) {
    if (i > 0) before += '\n';
    before += lines[i].text;
  }
  if (!before.empty()) {
    // Without this break an empty line just before the table would be lost: the lines "a" and ""
    // join to "a\n", which the highlighter reads as one line.
    before += '\n';
    print_highlighted_markdown(before, theme);
  }
  std::vector<std::string_view> table;
  for (std::size_t i = *first; i <= last; ++i) table.push_back(lines[i].text);
  print_markdown_table(table, theme);
  const std::size_t rest = lines[last].next;
  // `rest` lies past the table, so each call gets a shorter text and the recursion ends. The
  // table's last line stood outside a fence, so the new call may start with `in_fence` false.
  if (rest != std::string_view::npos && rest < text.size()) print_clean_markdown(text.substr(rest), theme, end_last_line);
}

}  // namespace

void print_markdown(std::string_view text, Theme theme) {
  if (!console().out_is_tty) {
    *console().out << clean_display_text(text);
    return;
  }
  print_clean_markdown(clean_display_text(text), theme, true);
}

void print_markdown_piece(std::string_view piece, std::string_view line_start, Theme theme) {
  const std::string text = clean_display_text(piece);
  if (!console().out_is_tty) {
    *console().out << text;
    return;
  }
  std::string_view rest = text;
  if (!line_start.empty()) {
    // The piece's first line goes on with a line already printed, so it is no table line.
    const auto nl = rest.find('\n');
    // Takes the line feed along, so that what remains begins at a line start: for "ne\n| a |" this
    // is 3.
    const std::size_t first = nl == std::string_view::npos ? rest.size() : nl + 1;
    print_highlighted_piece(rest.substr(0, first), clean_display_text(line_start), theme);
    rest.remove_prefix(first);
  }
  if (!rest.empty()) print_clean_markdown(rest, theme, false);
}

}  // namespace tovan::output
