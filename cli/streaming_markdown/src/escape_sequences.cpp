/*
 * Finds where terminal escape sequences begin and end, so that text can be cut without splitting
 * one. Once starts_escape has found a start, escape_end runs a state machine from there to the
 * sequence's end. cut_outside_escape walks the line around a wanted cut with both and moves the
 * cut back to the start of a sequence that crosses it.
 */
#include "tovan/streaming_markdown/escape_sequences.hpp"

namespace tovan::streaming_markdown {

bool starts_escape(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  return b == 0x1b || (b == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x9b);
}

// Expects an escape to start at i, and gives the index just past it, or npos if the text ends
// first. For ESC "[2J" at 0, "[" enters Csi, "2" is passed over and "J" gives 4.
std::size_t escape_end(std::string_view text, std::size_t i) {
  enum class State { Escape, Csi, String, StringEscape };
  State state = State::Escape;
  if (static_cast<unsigned char>(text[i]) == 0xc2) {
    state = State::Csi;
    ++i;
  }
  for (++i; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    switch (state) {
      case State::Escape:
        if (b == '[') {
          state = State::Csi;
        } else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
          state = State::String;
        } else if (b < 0x20 || b > 0x2f) {
          return i + 1;  // the final byte; an intermediate byte (0x20 to 0x2f) goes on
        }
        break;
      case State::Csi:
        if (b >= 0x40 && b <= 0x7e) return i + 1;
        break;
      case State::String:
        if (b == 0x07) return i + 1;
        if (b == 0x1b) state = State::StringEscape;
        break;
      case State::StringEscape:
        if (b == '\\') return i + 1;
        state = State::String;
        break;
    }
  }
  return std::string_view::npos;
}

std::size_t cut_outside_escape(std::string_view text, std::size_t pos) {
  const std::size_t before = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
  std::size_t i = before == std::string_view::npos ? 0 : before + 1;
  const std::size_t nl = text.find('\n', i);
  const std::string_view line = text.substr(0, nl == std::string_view::npos ? text.size() : nl);
  while (i < pos) {
    if (!starts_escape(line, i)) {
      ++i;
      continue;
    }
    std::size_t end = escape_end(line, i);
    // An unfinished sequence ends at its line feed; on a last line without one, the cut goes back
    // to its start.
    if (end == std::string_view::npos) end = nl == std::string_view::npos ? std::string_view::npos : nl;
    if (end == std::string_view::npos || end > pos) return i;
    i = end;
  }
  return pos;
}

}  // namespace tovan::streaming_markdown
