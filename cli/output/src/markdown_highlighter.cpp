/*
 * Wraps parts of Markdown text in SGR colour codes while leaving the Markdown markers in the
 * output. Rendering goes line by line: the state of an open fence is carried along, a heading,
 * rule or quote is coloured whole, and other lines are split into indent, list marker and inline
 * spans. A writer collects the result and hands it over at the end. The palette is found by theme
 * name, with a default for an unknown one. Whole texts and pieces share this path and differ in
 * the context given for the first line and in whether an open last line is closed.
 */
#include "tovan/output/markdown_highlighter.hpp"

#include <algorithm>
#include <array>
#include <ostream>

#include "tovan/output/console.hpp"

namespace tovan::output {
namespace {

// The SGR parameters of each kind of piece; an empty one leaves the piece plain.
struct Palette {
  std::string_view name;
  std::string_view heading;
  std::string_view quote;
  std::string_view rule;
  std::string_view list_marker;
  std::string_view fence;
  std::string_view code;
  std::string_view strong;
  std::string_view emphasis;
  std::string_view link_text;
  std::string_view link_url;
};

// The values follow the order of Palette's fields. All fields have the same type, so a swapped or
// missing value still compiles and shows up as a wrong or absent colour.
constexpr std::array<Palette, 3> kPalettes{{
    {"GitHub", "1;38;2;0;92;197", "38;2;106;115;125", "38;2;106;115;125", "38;2;227;98;9", "38;2;106;115;125",
     "38;2;3;47;98", "1;38;2;36;41;46", "3;38;2;36;41;46", "38;2;3;47;98", "4;38;2;0;92;197"},
    {"zenburn", "1;38;2;239;239;143", "38;2;127;159;127", "38;2;127;159;127", "38;2;240;223;175",
     "38;2;127;159;127", "38;2;204;147;147", "1;38;2;226;207;175", "3;38;2;220;220;204", "38;2;140;208;211",
     "4;38;2;147;224;227"},
    {"base16", "1;34", "32", "90", "33", "90", "36", "1", "3", "35", "4;34"},
}};

// The match is exact, including case. The pointer leads into a constant table and stays valid for
// the whole run.
const Palette* find_palette(std::string_view name) {
  for (const auto& p : kPalettes) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Bytes from 0x80 up count as word characters, so letters in UTF-8 beyond ASCII behave like ASCII
// ones. The cast is needed because char may be signed.
bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Collects the output of one render. It holds the palette by reference, so the palette must
// outlive it.
class Writer {
public:
  Writer(const Palette& palette, bool colour) : palette_(palette), colour_(colour) {}

  // Each coloured piece ends with a full reset, so pieces cannot be nested: an inner one would end
  // the colour of the outer one.
  void piece(std::string_view text, std::string_view sgr) {
    if (text.empty()) return;
    if (!colour_ || sgr.empty()) {
      out_ += text;
      return;
    }
    out_ += "\x1b[";
    out_ += sgr;
    out_ += 'm';
    out_ += text;
    out_ += "\x1b[0m";
  }
  void plain(std::string_view text) { out_ += text; }

  // Inline spans of one line (no line break inside), from byte `from` on.
  void inline_text(std::string_view line, std::size_t from = 0) {
    // Bytes from `plain_start` up to `i` are read but not yet written. Each span flushes them
    // first and then moves `plain_start` past itself, so no byte is lost or written twice. `from`
    // must not exceed the line's length, or substr throws.
    std::size_t plain_start = from;
    std::size_t i = from;
    auto flush_plain = [&](std::size_t end) {
      plain(line.substr(plain_start, end - plain_start));
    };
    while (i < line.size()) {
      const char c = line[i];
      // Steps over the escaped character so that it cannot open a span; both bytes stay in the
      // pending plain text.
      if (c == '\\' && i + 1 < line.size()) {
        i += 2;
        continue;
      }
      if (c == '`') {
        std::size_t run = 0;
        while (i + run < line.size() && line[i + run] == '`') ++run;
        // A span closes at the next run of at least as many backticks: in "``a`b``" the single one
        // inside does not close it. With no closing run the opening backticks stay plain.
        const std::string ticks(run, '`');
        const auto close = line.find(ticks, i + run);
        if (close != std::string_view::npos) {
          flush_plain(i);
          piece(line.substr(i, close + run - i), palette_.code);
          i = close + run;
          plain_start = i;
          continue;
        }
        i += run;
        continue;
      }
      if (c == '*' || c == '_') {
        const bool doubled = i + 1 < line.size() && line[i + 1] == c;
        const std::string_view marker = doubled ? line.substr(i, 2) : line.substr(i, 1);
        auto close = line.find(marker, i + marker.size());
        // Underscores inside a word (snake_case) are no emphasis.
        if (c == '_') {
          // The character before may lie ahead of `from`, in text already printed, so an
          // underscore at the start of a piece still sees the letter it follows.
          if (i > 0 && is_word_char(line[i - 1])) close = std::string_view::npos;
          // A closing marker followed by a word character is passed over: in "_a_b_" the
          // underscore at 2 is skipped and the one at 4 closes the span.
          while (close != std::string_view::npos && close + marker.size() < line.size() &&
                 is_word_char(line[close + marker.size()])) {
            close = line.find(marker, close + marker.size());
          }
        }
        // A span needs content: in "****" the second pair is found right after the first, so
        // nothing is styled.
        if (close != std::string_view::npos && close > i + marker.size()) {
          flush_plain(i);
          piece(line.substr(i, close + marker.size() - i), doubled ? palette_.strong : palette_.emphasis);
          i = close + marker.size();
          plain_start = i;
          continue;
        }
        i += marker.size();
        continue;
      }
      if (c == '[') {
        const auto text_end = line.find("](", i + 1);
        if (text_end != std::string_view::npos) {
          const auto url_end = line.find(')', text_end + 2);
          if (url_end != std::string_view::npos) {
            flush_plain(i);
            // The bracketed text includes its brackets, while the parentheses around the address
            // are written plain.
            piece(line.substr(i, text_end + 1 - i), palette_.link_text);
            plain("(");
            piece(line.substr(text_end + 2, url_end - text_end - 2), palette_.link_url);
            plain(")");
            i = url_end + 1;
            plain_start = i;
            continue;
          }
        }
      }
      ++i;
    }
    flush_plain(line.size());
  }

  // Moves the text out, so this is the last call on a writer.
  std::string take() { return std::move(out_); }

private:
  const Palette& palette_;
  bool colour_;
  std::string out_;
};

std::size_t leading_spaces(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// Accepts up to three spaces of indent and ignores what follows the run, so "```cpp" counts. The
// two outputs are set only when the result is true.
bool is_fence(std::string_view line, char& fence_char, std::size_t& fence_len) {
  const std::size_t indent = leading_spaces(line);
  if (indent > 3 || indent >= line.size()) return false;
  const char c = line[indent];
  if (c != '`' && c != '~') return false;
  std::size_t n = 0;
  while (indent + n < line.size() && line[indent + n] == c) ++n;
  if (n < 3) return false;
  fence_char = c;
  fence_len = n;
  return true;
}

bool is_heading(std::string_view line) {
  const std::size_t indent = leading_spaces(line);
  if (indent > 3) return false;
  std::size_t n = 0;
  while (indent + n < line.size() && line[indent + n] == '#') ++n;
  // "#" and "## x" are headings; "#tag" and seven marks in a row are not.
  return n >= 1 && n <= 6 && (indent + n == line.size() || line[indent + n] == ' ' || line[indent + n] == '\t');
}

// Blanks between the marks are allowed, so "- - -" is a rule with three marks. Callers have to
// test for a rule before a list marker, which that line would match as well.
bool is_rule(std::string_view line) {
  const std::size_t indent = leading_spaces(line);
  if (indent > 3 || indent >= line.size()) return false;
  const char c = line[indent];
  if (c != '-' && c != '*' && c != '_') return false;
  std::size_t marks = 0;
  for (std::size_t i = indent; i < line.size(); ++i) {
    if (line[i] == c) {
      ++marks;
    } else if (line[i] != ' ' && line[i] != '\t') {
      return false;
    }
  }
  return marks >= 3;
}

// The length of a list marker with its space ("- ", "12. "), 0 when the line has none.
std::size_t list_marker(std::string_view line, std::size_t indent) {
  if (indent >= line.size()) return 0;
  const char c = line[indent];
  if ((c == '-' || c == '*' || c == '+') && indent + 1 < line.size() && line[indent + 1] == ' ') return 2;
  std::size_t digits = 0;
  // Stops after nine digits; with a tenth, `after` is a digit and the line is no list item.
  while (indent + digits < line.size() && digits < 9 && line[indent + digits] >= '0' && line[indent + digits] <= '9') {
    ++digits;
  }
  if (digits == 0 || indent + digits + 1 >= line.size()) return 0;
  const char after = line[indent + digits];
  if ((after == '.' || after == ')') && line[indent + digits + 1] == ' ') return digits + 2;
  return 0;
}

// The style of a heading, rule or quote line, which colours the line whole; none for
// other lines.
std::string_view line_style(std::string_view line, const Palette& palette) {
  if (is_heading(line)) return palette.heading;
  if (is_rule(line)) return palette.rule;
  const std::size_t indent = leading_spaces(line);
  if (indent < line.size() && line[indent] == '>') return palette.quote;
  return {};
}

}  // namespace

bool MarkdownHighlighter::knows_theme(std::string_view name) { return find_palette(name) != nullptr; }

std::string MarkdownHighlighter::highlight(std::string_view text, std::string_view theme, bool colour) {
  return render(text, {}, theme, colour, true);
}

std::string MarkdownHighlighter::highlight_piece(std::string_view text, std::string_view line_start,
                                                 std::string_view theme, bool colour) {
  return render(text, line_start, theme, colour, false);
}

std::string MarkdownHighlighter::render(std::string_view text, std::string_view line_start, std::string_view theme,
                                        bool colour, bool end_last_line) {
  const Palette* palette = find_palette(theme);
  if (palette == nullptr) {
    // Without colour the theme has no effect, so nothing is reported. Otherwise emplace reports a
    // new name just once, which limits the warning to one per theme and highlighter.
    if (colour && warned_.emplace(theme).second) {
      *console().err << "Warning: Unknown highlighter theme '" << theme << "', using '" << kDefaultHighlighterTheme
                     << "'\n";
    }
    // The default name must be in kPalettes, because the result is dereferenced unchecked.
    palette = find_palette(kDefaultHighlighterTheme);
  }
  Writer w(*palette, colour);
  bool in_fence = false;
  char fence_char = 0;
  std::size_t fence_len = 0;
  // The first line of a piece goes on with a line printed before: it is read whole, so
  // that a quote or a list item keeps its look, and only its new part is written.
  std::string first_line;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    std::size_t from = 0;
    if (pos == 0 && !line_start.empty()) {
      first_line.assign(line_start).append(line);
      line = first_line;
      from = line_start.size();
    }
    // The carriage return is set aside so that it does not count as content of a fence, rule or
    // heading, and is written back after the colour reset.
    std::string_view cr;
    if (!line.empty() && line.back() == '\r') {
      cr = line.substr(line.size() - 1);
      line.remove_suffix(1);
    }
    // `from` can exceed the line when the printed start ended in the carriage return just removed:
    // "a\r" followed by "\n" gives a `from` of 2 and a length of 1, and substr would throw.
    from = std::min(from, line.size());
    auto whole = [&](std::string_view sgr) { w.piece(line.substr(from), sgr); };
    char c = 0;
    std::size_t n = 0;
    if (in_fence) {
      // A fence closes with the same character, at least the opening length and nothing but blanks
      // after it. After "````", a line "```" is still code.
      if (is_fence(line, c, n) && c == fence_char && n >= fence_len &&
          line.find_first_not_of(" \t", leading_spaces(line) + n) == std::string_view::npos) {
        in_fence = false;
        whole(palette->fence);
      } else {
        whole(palette->code);
      }
    } else if (is_fence(line, c, n)) {
      in_fence = true;
      fence_char = c;
      fence_len = n;
      // With "-" printed before and "--" new, the whole line is a rule but its start was not, so
      // the new part goes to the last branch and is written plain.
      whole(palette->fence);
    } else if (const auto sgr = line_style(line, *palette);
               !sgr.empty() && (from == 0 || line_style(line.substr(0, from), *palette) == sgr)) {
      // A line whose start was printed before keeps the look that start was given.
      whole(sgr);
    } else {
      const std::size_t indent = leading_spaces(line);
      // A marker is styled only if none of it was printed before. The test on `sgr` keeps a rule
      // such as "- - -" from being taken for a list item here.
      const std::size_t marker = from <= indent && sgr.empty() ? list_marker(line, indent) : 0;
      w.plain(from < indent ? line.substr(from, indent - from) : std::string_view{});
      if (marker > 0) {
        w.piece(line.substr(indent, marker - 1), palette->list_marker);
        w.plain(" ");
      }
      // For "  12. x" with `from` 0, the indent is 2 and the marker 4, so the inline text starts
      // at byte 6.
      w.inline_text(line, std::max(from, indent + marker));
    }
    w.plain(cr);
    if (nl != std::string_view::npos || end_last_line) w.plain("\n");
    pos = end + 1;
  }
  return w.take();
}

}  // namespace tovan::output
