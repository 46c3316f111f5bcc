#pragma once
// A small Markdown highlighter: headings, quotes, rules, list markers, fenced code,
// inline code, strong and emphasised spans and links, each in its theme's colour. Its
// themes are "GitHub" and "zenburn" (24-bit colours) and "base16" (the terminal's own
// sixteen colours); plain text keeps the terminal's colours.

#include <set>
#include <string>
#include <string_view>

namespace tovan::output {

inline constexpr std::string_view kDefaultHighlighterTheme = "base16";

class MarkdownHighlighter {
public:
  [[nodiscard]] static bool knows_theme(std::string_view name);

  // The text with its colour escapes (none when colour is off), ending in a line break.
  // An unknown theme name is warned about once (on standard error) and the default used.
  [[nodiscard]] std::string highlight(std::string_view text, std::string_view theme, bool colour);
  // A piece of a streamed text: its first line goes on with `line_start` (already
  // printed), and a last line without a line break is left open for the next piece.
  [[nodiscard]] std::string highlight_piece(std::string_view text, std::string_view line_start,
                                            std::string_view theme, bool colour);

private:
  std::string render(std::string_view text, std::string_view line_start, std::string_view theme, bool colour,
                     bool end_last_line);

  std::set<std::string, std::less<>> warned_;
};

}  // namespace tovan::output
