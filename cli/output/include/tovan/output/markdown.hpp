#pragma once
// Markdown printing on standard output: plain parts through the highlighter in the
// theme's highlighter theme, pipe tables drawn as aligned tables. Off a terminal the
// text is written as it is, but cleaned all the same.

#include <string>
#include <string_view>
#include <vector>

#include "tovan/output/theme.hpp"

namespace tovan::output {

// The text's control characters are made visible first (clean_display_text), so only the
// highlighter's own colours reach the terminal; a last line without a line break is ended.
void print_markdown(std::string_view text, Theme theme);
// A piece of a streamed reply: printed as print_markdown does, but its first line goes on
// with `line_start` (what earlier pieces printed of that line) and its last line stays
// open for the next piece.
void print_markdown_piece(std::string_view piece, std::string_view line_start, Theme theme);
void print_highlighted_markdown(std::string_view text, Theme theme);
void print_markdown_table(const std::vector<std::string_view>& lines, Theme theme);

// The highlighter theme of a terminal theme: TOVAN_CLI_LIGHT_THEME or "GitHub" for Light,
// TOVAN_CLI_DARK_THEME or "zenburn" for Dark, "base16" for Ansi.
[[nodiscard]] std::string highlighter_theme(Theme theme);

// Whether a row (its outer bars removed) has a cell that is empty after trimming or holds
// a character other than space, "-" and ":".
[[nodiscard]] bool row_has_non_separator_cell(std::string_view row);

// The drawn table of pipe-table lines, without a line break after its last line; empty
// when every line is a separator row.
[[nodiscard]] std::string layout_markdown_table(const std::vector<std::string_view>& lines);

}  // namespace tovan::output
