#include "tovan/slash_command/shell_words.hpp"

#include "tovan/base/shell_words.hpp"
#include "tovan/base/text.hpp"

namespace tovan::slash_command {

std::optional<std::vector<std::string>> posix_words(std::string_view s) { return base::shell_words(s); }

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
      word.append(text.substr(start, i - start));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace tovan::slash_command
