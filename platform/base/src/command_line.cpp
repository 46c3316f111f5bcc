/*
 * Splits a command line at Unicode white space, with quotes grouping text and no backslash
 * escapes. Double quotes work anywhere outside single quotes, and an unclosed quote is an error.
 */
#include "tovan/base/command_line.hpp"

#include "tovan/base/text.hpp"

namespace tovan::base {

std::expected<std::vector<std::string>, std::string> split_command_line(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_double = false;
  bool in_single = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = next_code_point(text, i);
    if (c == U'"' && !in_single) {
      // A single quote opens only while the word is empty, so the apostrophe in "don't" stays
      // text.
      in_double = !in_double;
    } else if (c == U'\'' && !in_double && (in_single || word.empty())) {
      in_single = !in_single;
    } else if (!in_double && !in_single && is_unicode_whitespace(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      // Raw bytes, so text that is not UTF-8 passes unchanged.
      word.append(text.substr(start, i - start));
    }
  }
  if (in_double || in_single) return std::unexpected(std::string("Unmatched quote in command"));
  // An empty pair of quotes yields no word.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace tovan::base
