/*
 * Splits text into words in one pass, with a branch for each kind of character outside quotes, and
 * quotes a single word for the way back. The word under construction carries over from branch to
 * branch, which is how touching pieces join; only an unquoted blank or the end of the text
 * finishes it.
 */
#include "tovan/base/shell_words.hpp"

namespace tovan::base {

std::optional<std::vector<std::string>> shell_words(std::string_view s, ShellWordRules rules) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // a word has started, possibly as an empty pair of quotes
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      // Testing in_word rather than the word's length keeps the empty argument written as a pair
      // of quotes.
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      ++i;
    } else if (c == '#' && !in_word && rules.comments) {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '\\') {
      if (i + 1 >= s.size()) {
        if (!rules.keep_trailing_backslash) return std::nullopt;
        word += '\\';
        in_word = true;
        ++i;
        continue;
      }
      // The line break leaves in_word alone, so by itself it starts no empty word.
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
        if (d == '\\') {
          if (i + 1 >= s.size()) return std::nullopt;
          const char n = s[i + 1];
          if (n == '$' || n == '`' || n == '"' || n == '\\') {
            word += n;
          } else if (n != '\n') {
            // Before any other character the backslash is itself text: "\n" in double quotes stays
            // a backslash and an n.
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

std::string shell_quoted(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // The word it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace tovan::base
