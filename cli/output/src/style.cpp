/*
 * Wraps text in terminal colour codes and measures how many columns text takes up. out_style and
 * err_style both go through paint, each with the colour setting of its own stream. display_width
 * works the other way: it removes escape sequences and adds up the width of each remaining code
 * point, so painted and plain text measure the same.
 */
#include "tovan/output/style.hpp"

#include <unicode/uchar.h>

#include "tovan/base/text.hpp"
#include "tovan/output/console.hpp"
#include "tovan/streaming_markdown/escape_sequences.hpp"

namespace tovan::output {
namespace {

struct Code {
  Style style;
  const char* sgr;
};

// The order here is the order of the codes in the output, so red and bold together give "1;31"
// however the caller combines them.
constexpr Code kCodes[] = {
    {Style::Bold, "1"},   {Style::Dim, "2"},     {Style::Italic, "3"},  {Style::Red, "31"},    {Style::Green, "32"},
    {Style::Yellow, "33"}, {Style::Magenta, "35"}, {Style::Cyan, "36"}, {Style::White, "37"},
    {Style::Black, "30"}, {Style::OnCyan, "46"},   {Style::OnRed, "41"},
};

int char_width(char32_t c) {
  // Controls take no column. The combining marks and format characters below take none either,
  // since they attach to a neighbour or are invisible.
  if (c == 0) return 0;
  if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return 0;
  // Printable ASCII is one column wide; it needs no ICU.
  if (c < 0x7f) return 1;
  const auto category = u_charType(static_cast<UChar32>(c));
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) return 0;
  if (c >= 0x1160 && c <= 0x11ff) return 0;  // Hangul medial vowels and final consonants join the syllable
  // Wide and fullwidth characters, such as CJK ideographs, fill two columns.
  const auto east_asian = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
  if (east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH) return 2;
  // Characters shown as emoji by default are counted as two columns as well, whatever their East
  // Asian width says.
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION)) return 2;
  return 1;
}

}  // namespace

// Without colour or with no style the text comes back unchanged, so pipes get no escape codes. The
// closing code resets every attribute, so painted text placed inside other painted text ends the
// outer style too.
std::string paint(std::string_view text, Style style, bool colour) {
  if (!colour || style == Style::None) return std::string(text);
  std::string out = "\x1b[";
  bool first = true;
  for (const auto& code : kCodes) {
    if (!has(style, code.style)) continue;
    if (!first) out += ';';
    out += code.sgr;
    first = false;
  }
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

std::string out_style(std::string_view text, Style style) { return paint(text, style, console().colour_out()); }

std::string err_style(std::string_view text, Style style) { return paint(text, style, console().colour_err()); }

std::string strip_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!streaming_markdown::starts_escape(text, i)) {
      out += text[i++];
      continue;
    }
    i = streaming_markdown::escape_end(text, i);
    // A sequence with no end swallows the rest of the text, so nothing after its start is kept.
    if (i == std::string_view::npos) break;
  }
  return out;
}

std::size_t display_width(std::string_view text) {
  const std::string plain = strip_escapes(text);
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < plain.size()) {
    width += static_cast<std::size_t>(char_width(base::next_code_point(plain, i)));
  }
  return width;
}

}  // namespace tovan::output
