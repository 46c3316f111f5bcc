/*
 * Cuts the text at each marker and rebuilds head and body from the pieces. The head is a view into
 * the caller's text, which must outlive it; the body is a string of its own.
 */
#include "tovan/frontmatter/split.hpp"

#include <vector>

#include "tovan/base/text.hpp"

namespace tovan::frontmatter {

std::optional<std::pair<std::string_view, std::string>> split_frontmatter(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at = text.find("---"); at != std::string_view::npos; at = text.find("---", start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + 3;
  }
  pieces.push_back(text.substr(start));
  // Two markers make three pieces; the first, before the head, is dropped.
  if (pieces.size() < 3) return std::nullopt;
  std::string body;
  for (std::size_t i = 2; i < pieces.size(); ++i) {
    if (i != 2) body += "---";
    body += pieces[i];
  }
  return std::pair(base::trim_whitespace(pieces[1]), std::string(base::trim_whitespace(body)));
}

}  // namespace tovan::frontmatter
