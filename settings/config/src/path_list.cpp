/*
 * Splits a path-list string into paths, with one splitter per platform convention and a dispatcher
 * that picks between them at compile time. Empty text gives an empty list, but an empty segment
 * inside the text is kept as an empty path.
 */
#include "tovan/config/path_list.hpp"

#include <string>

namespace tovan::config {

std::vector<std::filesystem::path> split_path_list_windows(std::string_view text) {
  std::vector<std::filesystem::path> out;
  if (text.empty()) return out;
  std::string current;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      // Quotes are dropped and only shield semicolons: `"a;b";c` gives `a;b` and `c`.
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.emplace_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  out.emplace_back(current);
  return out;
}

std::vector<std::filesystem::path> split_path_list_posix(std::string_view text) {
  std::vector<std::filesystem::path> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = text.find(':', start);
    // On the last segment `colon` is npos, so the count is larger than what is left and substr
    // stops at the end.
    out.emplace_back(std::string(text.substr(start, colon - start)));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return out;
}

std::vector<std::filesystem::path> split_path_list(std::string_view text) {
#ifdef _WIN32
  return split_path_list_windows(text);
#else
  return split_path_list_posix(text);
#endif
}

}  // namespace tovan::config
