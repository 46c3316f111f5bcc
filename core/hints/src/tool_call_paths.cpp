/*
 * Finds the file paths that a tool call's JSON arguments mention. A "path" string is taken whole,
 * while a "command" string is first split into words as a POSIX shell would, and the words that
 * look like files are kept. Relative paths are placed under the working directory; nothing is
 * looked up on disk.
 */
#include "tovan/hints/tool_call_paths.hpp"

#include <tovan/base/text.hpp>

namespace tovan::hints {

// Returns nullopt for an unclosed quote. in_word is tracked apart from the text so that an empty
// quoted word still counts: a '' b gives three words, the second empty.
std::optional<std::vector<std::string>> shell_words(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) {
        words.push_back(std::move(word));
        word.clear();
        in_word = false;
      }
      ++i;
    } else if (c == '#' && !in_word) {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '\\') {
      if (i + 1 >= s.size()) {
        word += '\\';
        in_word = true;
        ++i;
      } else if (s[i + 1] == '\n') {
        // An escaped newline joins lines and adds nothing, so it neither starts nor ends a word.
        i += 2;
      } else {
        word += s[i + 1];
        in_word = true;
        i += 2;
      }
    } else if (c == '\'') {
      auto end = s.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.append(s.substr(i + 1, end - i - 1));
      in_word = true;
      i = end + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        if (s[i] == '"') {
          closed = true;
          ++i;
          break;
        }
        if (s[i] == '\\') {
          if (i + 1 >= s.size()) return std::nullopt;
          char n = s[i + 1];
          // Inside double quotes a backslash escapes just these characters and the newline; before
          // others it is kept, so "\n" stays a backslash and an n.
          if (n == '$' || n == '`' || n == '"' || n == '\\') {
            word += n;
          } else if (n != '\n') {
            word += '\\';
            word += n;
          }
          i += 2;
          continue;
        }
        word += s[i++];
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

std::vector<std::filesystem::path> tool_call_paths(const std::optional<nlohmann::ordered_json>& arguments,
                                                 const std::filesystem::path& working_dir) {
  std::vector<std::filesystem::path> out;
  if (!arguments || !arguments->is_object()) {
    return out;
  }
  auto resolve = [&](const std::string& text) {
    std::filesystem::path p(text);
    std::filesystem::path full = p.is_absolute() ? p : working_dir / p;
    if (base::is_valid_utf8(full.native())) {
      out.push_back(std::move(full));
    }
  };
  if (auto it = arguments->find("path"); it != arguments->end() && it->is_string()) {
    resolve(it->get<std::string>());
  }
  if (auto it = arguments->find("command"); it != arguments->end() && it->is_string()) {
    if (auto words = shell_words(it->get<std::string>())) {
      for (const auto& w : *words) {
        // Options and words with neither a dot nor a backslash are passed over: in cat -n a.txt
        // src only a.txt is kept.
        if (!w.empty() && w[0] != '-' && (w.find('.') != std::string::npos || w.find('\\') != std::string::npos)) {
          resolve(w);
        }
      }
    }
  }
  return out;
}

}  // namespace tovan::hints
