#include "tovan/streaming_markdown/streaming_buffer.hpp"

#include <algorithm>
#include <utility>

#include "tovan/streaming_markdown/escape_sequences.hpp"

namespace tovan::streaming_markdown {
namespace {

bool is_resume_blank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '`' || c == '~'; }

// The end of the last complete line holding something besides blanks and fence
// characters; the scan never records a resume point beyond it.
std::size_t resume_limit(std::string_view text) {
  std::size_t end = text.rfind('\n');
  while (end != std::string_view::npos) {
    const std::size_t start = end == 0 ? 0 : text.rfind('\n', end - 1);
    const std::size_t line_start = start == std::string_view::npos || end == 0 ? 0 : start + 1;
    for (std::size_t i = line_start; i < end; ++i) {
      if (!is_resume_blank(text[i])) return end + 1;
    }
    if (line_start == 0) break;
    end = line_start - 1;
  }
  return 0;
}

std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xe0) == 0xc0) return 2;
  if ((lead & 0xf0) == 0xe0) return 3;
  if ((lead & 0xf8) == 0xf0) return 4;
  return 1;
}

bool is_plain_run_char(char c) {
  switch (c) {
    case '\\':
    case '*':
    case '_':
    case '`':
    case '~':
    case '[':
    case ']':
    case '!':
    case '(':
    case ')':
      return false;
    default:
      return true;
  }
}

// The length of the inline token at `i`; the line ends at `end`.
std::size_t token_length(std::string_view t, std::size_t i, std::size_t end) {
  auto starts = [&](std::string_view s) { return t.substr(i, std::min(s.size(), end - i)) == s; };
  const char c = t[i];
  if (starts_escape(t, i)) {
    // An escape sequence is one token that opens nothing ("[" of a control sequence is no
    // link); the terminal printer cleans it away. One its line does not end runs to the
    // line's end.
    const std::size_t line_end = t[end - 1] == '\n' ? end - 1 : end;
    const std::size_t e = escape_end(t.substr(0, line_end), i);
    return (e == std::string_view::npos ? line_end : e) - i;
  }
  // A backslash escapes the next character, but not an escape sequence: that stays one
  // token, so that no cut falls inside it.
  if (c == '\\' && i + 1 < end && t[i + 1] != '\n' && !starts_escape(t, i + 1)) {
    return 1 + std::min(utf8_length(static_cast<unsigned char>(t[i + 1])), end - i - 1);
  }
  if (c == '`') {
    std::size_t n = 0;
    while (i + n < end && t[i + n] == '`') ++n;
    return n;
  }
  for (std::string_view s : {"***", "**", "*", "___", "__", "_", "~~", "![", "](", "[", "]", ")"}) {
    if (starts(s)) return s.size();
  }
  if (is_plain_run_char(c)) {
    std::size_t n = 0;
    while (i + n < end && is_plain_run_char(t[i + n]) && !starts_escape(t, i + n)) ++n;
    return n;
  }
  // Any one character but a line feed (which the plain run above always takes).
  return std::min(utf8_length(static_cast<unsigned char>(c)), end - i);
}

void apply_token(StreamingBuffer::ScanState& s, std::string_view tok) {
  if (tok.size() == 2 && tok[0] == '\\') return;
  if (tok[0] == '`') {
    if (s.in_code_span) {
      if (tok.size() == s.code_span_len) {
        s.in_code_span = false;
        s.code_span_len = 0;
      }
    } else {
      s.in_code_span = true;
      s.code_span_len = tok.size();
    }
    return;
  }
  if (s.in_code_span) return;
  if (tok == "***" || tok == "___") {
    if (s.bold && s.italic) {
      s.bold = false;
      s.italic = false;
    } else {
      s.italic = s.bold ? !s.italic : true;
      s.bold = true;
    }
  } else if (tok == "**" || tok == "__") {
    s.bold = !s.bold;
  } else if (tok == "~~") {
    s.strikethrough = !s.strikethrough;
  } else if (tok == "![") {
    s.in_image = true;
  } else if (tok == "](") {
    if (s.in_link_text) {
      s.in_link_url = true;
    } else if (s.in_image) {
      s.in_link_url = true;
      s.in_image = false;
    }
    s.in_link_text = false;
  } else if (tok == "*" || tok == "_") {
    s.italic = !s.italic;
  } else if (tok == "[") {
    if (!s.in_link_text && !s.in_image) s.in_link_text = true;
  } else if (tok == ")") {
    s.in_link_url = false;
  }
}

void scan_inline(StreamingBuffer::ScanState& s, std::string_view t, std::size_t p, std::size_t end) {
  std::size_t i = p;
  while (i < end) {
    const std::size_t n = token_length(t, i, end);
    apply_token(s, t.substr(i, n));
    i += n;
    if (!s.in_table && !s.in_heading && !s.inline_open()) s.safe_end = i;
  }
  if (end > p && t[end - 1] == '\n') {
    if (!s.in_table && !s.inline_open()) s.safe_end = end;
    s.in_heading = false;
  }
}

// The length of the text without a last character whose bytes have not all arrived, a
// last carriage return, or an escape sequence the last line leaves open: a cut inside
// any of them would split it between two prints, and the printer would show half a
// character, or a carriage return of a line break as one standing alone.
std::size_t complete_length(std::string_view text) {
  std::size_t size = text.size();
  for (std::size_t back = 1; back <= std::min<std::size_t>(4, size); ++back) {
    const auto byte = static_cast<unsigned char>(text[size - back]);
    if ((byte & 0xc0) == 0x80) continue;  // a continuation byte: look further back
    if (utf8_length(byte) > back) size -= back;
    break;
  }
  if (size > 0 && text[size - 1] == '\r') --size;
  return cut_outside_escape(text, size);
}

}  // namespace

std::optional<std::string> StreamingBuffer::push(std::string_view fragment) {
  text_ += fragment;
  const std::string_view t = std::string_view(text_).substr(0, complete_length(text_));
  const std::size_t limit = resume_limit(t);
  ScanState s = state_;
  std::size_t p = state_.scan_pos;
  while (p < t.size()) {
    if (p == 0 || p <= limit) {
      state_ = s;
      state_.scan_pos = p;
    }
    const std::size_t nl = t.find('\n', p);
    const std::size_t end = nl == std::string_view::npos ? t.size() : nl + 1;
    const char first = t[p];

    if (first == '`' || first == '~') {
      std::size_t n = 0;
      while (p + n < end && t[p + n] == first) ++n;
      if (n >= 3) {
        bool fence_line = true;
        if (!s.in_fence) {
          s.in_fence = true;
          s.fence_char = static_cast<char32_t>(first);
          s.fence_len = n;
        } else if (s.fence_char == static_cast<char32_t>(first) && n >= s.fence_len &&
                   t.substr(p + n, end - p - n).find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) {
          s.in_fence = false;
          s.fence_char = 0;
          s.fence_len = 0;
        } else {
          fence_line = false;
        }
        if (fence_line) {
          s.in_heading = false;
          if (!s.in_fence && !s.in_table && !s.inline_open()) s.safe_end = end;
          p = end;
          continue;
        }
      }
    }
    if (s.in_fence) {
      s.in_heading = false;
      p = end;
      continue;
    }
    if (first == '#') {
      std::size_t h = 0;
      while (p + h < t.size() && t[p + h] == '#') ++h;
      const bool heading =
          h >= 1 && h <= 6 && (p + h == t.size() || t[p + h] == ' ' || t[p + h] == '\n');
      if (heading) {
        s.in_heading = true;
        scan_inline(s, t, p, end);
        p = end;
        continue;
      }
    } else if (first == '|') {
      s.in_table = true;
      s.in_heading = false;
      scan_inline(s, t, p, end);
      p = end;
      continue;
    } else if (first == '\n' && s.in_table) {
      s.in_table = false;
      s.in_heading = false;
      if (!s.inline_open()) s.safe_end = end;
      p = end;
      continue;
    }
    s.in_table = false;
    s.in_heading = false;
    scan_inline(s, t, p, end);
    p = end;
  }

  if (s.safe_end == 0) return std::nullopt;
  std::string ready = text_.substr(0, s.safe_end);
  text_.erase(0, s.safe_end);
  state_ = ScanState{};
  const auto nl = ready.rfind('\n');
  if (nl == std::string::npos) {
    open_line_ += ready;
  } else {
    open_line_.assign(ready, nl + 1);
  }
  return ready;
}

std::string StreamingBuffer::flush() {
  state_ = ScanState{};
  open_line_.clear();
  return std::exchange(text_, {});
}

}  // namespace tovan::streaming_markdown
