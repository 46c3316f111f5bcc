// Splitting a source into text, expression and statement pieces, applying the "-" and
// "+" markers and the trim_blocks / lstrip_blocks options on the way.

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "syntax.hpp"

#include "tovan/base/text.hpp"

namespace tovan::templating::detail {

namespace {

// Cuts one source string into an ordered list of text, expression and statement chunks. The main
// loop collects literal text in a buffer, finds the next opening marker, lets that marker trim the
// end of the buffer, locates the closing marker, then trims what follows by moving the read
// position. The buffer is flushed only before an expression or statement chunk and at the end, so
// the text on both sides of a comment or raw block merges into one chunk. A tag or raw block left
// open comes back as a syntax error carrying the line the tag starts on.
bool blank(char c) { return c == ' ' || c == '\t'; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The end of a tag: its closing marker outside string literals.
std::size_t find_close(std::string_view s, std::size_t from, char close_first) {
  char quote = 0;
  for (std::size_t i = from; i + 1 < s.size(); ++i) {
    const char c = s[i];
    if (quote != 0) {
      // Skipping the escaped character keeps an escaped quote from ending the string.
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    // Comments have no string literals, so the apostrophe in `{# don't #}` must not open a quote
    // and hide the closing marker.
    if (close_first != '#' && (c == '"' || c == '\'')) {
      quote = c;
    } else if (c == close_first && s[i + 1] == '}') {
      return i;
    }
  }
  return std::string_view::npos;
}

struct RawEnd {
  std::size_t first;   // where the endraw tag begins
  std::size_t second;  // just after it
  bool strip_before = false;
  bool strip_after = false;
};

// The first "{% endraw %}" (with optional "-" markers) at or after `from`.
std::optional<RawEnd> find_endraw(std::string_view s, std::size_t from) {
  for (std::size_t at = s.find("{%", from); at != std::string_view::npos; at = s.find("{%", at + 2)) {
    std::size_t i = at + 2;
    RawEnd end{at, 0};
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
      end.strip_before = s[i] == '-';
      ++i;
    }
    while (i < s.size() && space(s[i])) {
      ++i;
    }
    // Any other tag is passed over, and the search resumes two characters after the start of its
    // `{%`.
    if (s.substr(i, 6) != "endraw") {
      continue;
    }
    i += 6;
    while (i < s.size() && space(s[i])) {
      ++i;
    }
    if (i < s.size() && s[i] == '-') {
      end.strip_after = true;
      ++i;
    }
    if (s.substr(i, 2) == "%}") {
      end.second = i + 2;
      return end;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<Chunk>> split_source(std::string_view name, std::string_view src, const Options& options) {
  std::string source(src);
  // Drops one line ending at most: "a\r\n" becomes "a", while "a\n\n" keeps its first newline.
  if (!options.keep_trailing_newline && !source.empty() && source.back() == '\n') {
    source.pop_back();
    if (!source.empty() && source.back() == '\r') {
      source.pop_back();
    }
  }
  std::vector<Chunk> chunks;
  std::string text;
  std::size_t text_line = 1;
  std::size_t pos = 0;
  auto line_at = [&](std::size_t p) {
    return static_cast<std::size_t>(1 + std::count(source.begin(), source.begin() + static_cast<long>(p), '\n'));
  };
  auto flush = [&] {
    if (!text.empty()) {
      chunks.push_back(Chunk{Chunk::Kind::text, std::move(text), text_line});
      // A moved-from string has an unspecified value, so it is cleared before the buffer is used
      // again.
      text.clear();
    }
  };
  while (pos < source.size()) {
    std::size_t start = std::string::npos;
    for (std::size_t i = pos; i + 1 < source.size(); ++i) {
      if (source[i] == '{' && (source[i + 1] == '{' || source[i + 1] == '%' || source[i + 1] == '#')) {
        start = i;
        break;
      }
    }
    if (start == std::string::npos) {
      if (text.empty()) {
        text_line = line_at(pos);
      }
      text.append(source, pos, std::string::npos);
      break;
    }
    if (text.empty()) {
      text_line = line_at(pos);
    }
    text.append(source, pos, start - pos);
    const char open = source[start + 1];
    const char close = open == '{' ? '}' : open;
    // Comments count as blocks here, so lstrip_blocks and trim_blocks act on them as well as on
    // statements.
    const bool block = open != '{';
    std::size_t inner = start + 2;
    const char marker = inner < source.size() ? source[inner] : '\0';
    if (marker == '-') {
      while (!text.empty() && space(text.back())) {
        text.pop_back();
      }
      ++inner;
    } else if (marker == '+') {
      ++inner;
    } else if (block && options.lstrip_blocks) {
      // The line start is looked for in the source, because the buffer may have lost its newline
      // to trim_blocks. The count below then limits the removal to this line's blanks: after `a {#
      // x #}`, a trimmed newline and two spaces before the tag, two blanks go and the one after
      // `a` stays.
      std::size_t j = start;
      while (j > 0 && blank(source[j - 1])) {
        --j;
      }
      if (j == 0 || source[j - 1] == '\n') {
        for (std::size_t k = 0; k < start - j && !text.empty() && blank(text.back()); ++k) {
          text.pop_back();
        }
      }
    }
    const std::size_t line = line_at(start);
    const std::size_t end = find_close(source, inner, close);
    if (end == std::string::npos) {
      return std::unexpected(Error{ErrorKind::syntax_error,
                                   open == '#' ? "unexpected end of comment" : "unexpected end of template",
                                   std::string(name), line});
    }
    std::string body = source.substr(inner, end - inner);
    bool strip_after = false;
    if (!body.empty() && body.back() == '-') {
      strip_after = true;
      body.pop_back();
    }
    pos = end + 2;
    // Both markers are already off the body by now, so `{%- raw -%}` matches as well.
    if (open == '%' && base::trim_whitespace(body, base::Whitespace::ascii) == "raw") {
      // Everything up to the matching endraw tag is text, tags and all.
      const auto close_at = find_endraw(source, pos);
      if (!close_at) {
        return std::unexpected(Error{ErrorKind::syntax_error, "missing end of raw directive", std::string(name), line});
      }
      if (strip_after) {
        while (pos < close_at->first && space(source[pos])) {
          ++pos;
        }
      }
      std::string raw = source.substr(pos, close_at->first - pos);
      if (close_at->strip_before) {
        while (!raw.empty() && space(raw.back())) {
          raw.pop_back();
        }
      }
      if (text.empty()) {
        text_line = line_at(pos);
      }
      text += raw;
      pos = close_at->second;
      if (close_at->strip_after) {
        while (pos < source.size() && space(source[pos])) {
          ++pos;
        }
      }
      continue;
    }
    if (open != '#') {
      flush();
      chunks.push_back(Chunk{open == '{' ? Chunk::Kind::expression : Chunk::Kind::statement, std::move(body), line});
    }
    // A `-` takes all the whitespace that follows, blank lines included. Without it, trim_blocks
    // removes a single "\n" or "\r\n" and leaves the next line's indentation alone.
    if (strip_after) {
      while (pos < source.size() && space(source[pos])) {
        ++pos;
      }
    } else if (block && options.trim_blocks) {
      if (pos < source.size() && source[pos] == '\n') {
        ++pos;
      } else if (pos + 1 < source.size() && source[pos] == '\r' && source[pos + 1] == '\n') {
        pos += 2;
      }
    }
  }
  flush();
  return chunks;
}

}  // namespace tovan::templating::detail
