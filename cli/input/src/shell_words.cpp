/*
 * Splits text into words in two ways: one follows POSIX shell quoting and can fail, the other cuts
 * at Unicode whitespace and leaves quotes and backslashes as typed. Both gather bytes in a buffer
 * and move it out at a separator. Nothing is expanded, so a $ stays an ordinary character.
 */
#include "tovan/input/shell_words.hpp"

#include "tovan/base/text.hpp"

namespace tovan::input {

std::optional<std::vector<std::string>> posix_words(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // a word has started, possibly as an empty pair of quotes
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      // The flag decides, not the length, so '' yields an empty word while a run of blanks yields
      // none. The clear gives the moved-from string a known state before reuse.
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= s.size()) return std::nullopt;
      if (s[i + 1] != '\n') {  // an escaped line break joins lines
        word += s[i + 1];
        in_word = true;
      }
      i += 2;
    } else if (c == '\'') {
      const auto end = s.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.append(s.substr(i + 1, end - i - 1));
      in_word = true;
      i = end + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        const char d = s[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        if (d == '\\' && i + 1 < s.size()) {
          const char n = s[i + 1];
          // Inside double quotes a backslash escapes only these four: "\$" gives $, but "\n" keeps
          // both characters. Before a real line break both vanish.
          if (n == '$' || n == '`' || n == '"' || n == '\\') {
            word += n;
          } else if (n != '\n') {
            word += '\\';
            word += n;
          }
          i += 2;
          continue;
        }
        word += d;
        ++i;
      }
      if (!closed) return std::nullopt;
      // The word stays open after the closing quote, so a"b c"d becomes the single word ab cd.
      in_word = true;
    } else {
      word += c;
      in_word = true;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> whitespace_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = base::next_code_point(text, i);
    if (base::is_unicode_whitespace(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      // The decoder has moved i past the character, so this copies its original bytes.
      word.append(text.substr(start, i - start));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace tovan::input
