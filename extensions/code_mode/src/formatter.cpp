/*
 * Re-indents TypeScript by bracket depth, two spaces a level, without parsing it.
 * `format_typescript` walks the text line by line, and a `Scanner` carries depth, block-comment
 * and template state from one line to the next. Line breaks stay where they are; apart from
 * indentation, only surrounding whitespace and blank lines change.
 */
#include <tovan/code_mode/formatter.hpp>

#include <vector>

#include "tovan/base/text.hpp"

namespace tovan::code_mode {
namespace {

bool is_open(char c) { return c == '{' || c == '(' || c == '['; }
bool is_close(char c) { return c == '}' || c == ')' || c == ']'; }

// Carries the lexical state across lines: block comments and template texts may span them.
struct Scanner {
  bool in_block_comment = false;
  bool in_template = false;
  int depth = 0;

  // Closers at the start of the line (outside comments and strings), and the depth change.
  void scan(std::string_view line, int& leading_closers) {
    // Counts closers before any other character: `})` gives 2, `} else {` gives 1. The line must
    // arrive trimmed, since a leading space would end the count at once.
    leading_closers = 0;
    bool leading = true;
    // Local on purpose, unlike the template state: a quoted string does not carry over to the next
    // line.
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      const char next = i + 1 < line.size() ? line[i + 1] : '\0';
      if (in_block_comment) {
        if (c == '*' && next == '/') {
          in_block_comment = false;
          ++i;
        }
        leading = false;
        continue;
      }
      if (in_template) {
        if (c == '\\') {
          ++i;
        } else if (c == '`') {
          in_template = false;
        }
        leading = false;
        continue;
      }
      if (quote != 0) {
        if (c == '\\') {
          ++i;
        } else if (c == quote) {
          quote = 0;
        }
        continue;
      }
      if (c == '/' && next == '/') {
        // The rest of the line is a comment, so brackets in it do not count.
        return;
      }
      if (c == '/' && next == '*') {
        in_block_comment = true;
        ++i;
        leading = false;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
        leading = false;
        continue;
      }
      if (c == '`') {
        in_template = true;
        leading = false;
        continue;
      }
      if (is_close(c)) {
        if (leading) {
          ++leading_closers;
        }
        // Held at zero so that a surplus closer does not shift the lines after it.
        depth = depth > 0 ? depth - 1 : 0;
        continue;
      }
      leading = false;
      if (is_open(c)) {
        ++depth;
      }
    }
  }
};

}  // namespace

std::string format_typescript(std::string_view text) {
  std::vector<std::string> out;
  Scanner scanner;
  std::size_t start = 0;
  bool blank_pending = false;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view raw = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // These three are taken before `scan` changes them, because a line is laid out by the state it
    // starts in.
    const bool verbatim = scanner.in_template;
    const bool comment_body = scanner.in_block_comment;
    const int depth_before = scanner.depth;
    std::string_view line = verbatim ? raw : base::trim_whitespace(raw, base::Whitespace::ascii);
    int leading_closers = 0;
    scanner.scan(line, leading_closers);
    if (verbatim) {
      out.emplace_back(raw);
    } else if (line.empty()) {
      // A run of blank lines becomes one, written when the next text line arrives. Blank lines at
      // the start or end are therefore dropped.
      blank_pending = !out.empty();
    } else {
      if (blank_pending) {
        out.emplace_back();
        blank_pending = false;
      }
      // For `} else {` at depth 1 the level is 1 - 1 = 0, while the depth after the line is 1
      // again, so the body below stays indented.
      int level = depth_before - leading_closers;
      level = level < 0 ? 0 : level;
      std::string indented(static_cast<std::size_t>(level) * 2, ' ');
      if (comment_body && line.front() == '*') {
        indented += ' ';
      }
      out.push_back(indented + std::string(line));
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  std::string result;
  for (const auto& l : out) {
    result += l;
    result += '\n';
  }
  return result;
}

}  // namespace tovan::code_mode
