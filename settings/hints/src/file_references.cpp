#include "tovan/hints/file_references.hpp"

#include <tovan/base/text.hpp>

namespace tovan::hints {
namespace {

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_path_char(char c) { return is_alnum(c) || c == '_' || c == '-' || c == '.' || c == '/'; }
bool is_name_char(char c) { return is_alnum(c) || c == '_' || c == '-'; }

// Length of the reference that starts at `s` (the text after "@"), 0 for none. The three
// forms are tried in order and the first that matches wins, as a leftmost-first
// alternation would.
std::size_t reference_length(std::string_view s) {
  std::size_t run = 0;
  while (run < s.size() && is_path_char(s[run])) {
    ++run;
  }
  // A path ending in extensions: the last "." (after at least one character) that is
  // followed by a letter or digit starts them; they run on greedily.
  for (std::size_t k = run; k-- > 1;) {
    if (s[k] == '.' && k + 1 < run && is_alnum(s[k + 1])) {
      std::size_t end = k;
      while (end < run && s[end] == '.' && end + 1 < run && is_alnum(s[end + 1])) {
        ++end;
        while (end < run && is_alnum(s[end])) {
          ++end;
        }
      }
      return end;
    }
  }
  // A capitalised name.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') {
    std::size_t end = 1;
    while (end < s.size() && is_name_char(s[end])) {
      ++end;
    }
    return end;
  }
  // Any path text holding a "." or "/".
  for (std::size_t i = 0; i < run; ++i) {
    if (s[i] == '.' || s[i] == '/') {
      return run;
    }
  }
  return 0;
}

}  // namespace

std::vector<FileReference> find_file_references(std::string_view text) {
  std::vector<FileReference> out;
  bool after_space = true;  // the start of the text counts
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '@' && after_space) {
      std::size_t length = reference_length(text.substr(i + 1));
      if (length > 0) {
        out.push_back({i, i + 1 + length, text.substr(i + 1, length)});
        i += 1 + length;
        after_space = false;  // a reference ends in a path character
        continue;
      }
    }
    char32_t c = base::next_code_point(text, i);
    after_space = base::is_unicode_whitespace(c);
  }
  return out;
}

}  // namespace tovan::hints
