#include "tovan/session/text_utils.hpp"

namespace tovan::session {

std::vector<std::string> split_whitespace(std::string_view text) {
  const auto views = ::tovan::base::split_whitespace(text);
  return {views.begin(), views.end()};
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  for (const auto& piece : split_whitespace(text)) {
    if (!out.empty()) {
      out += ' ';
    }
    out += piece;
  }
  return out;
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    (void)next_code_point(text, i);
  }
  if (count <= max_chars) {
    return std::string(text);
  }
  const std::size_t keep = max_chars >= 3 ? max_chars - 3 : 0;
  std::size_t i = 0;
  for (std::size_t n = 0; n < keep; ++n) {
    (void)next_code_point(text, i);
  }
  return std::string(text.substr(0, i)) + "...";
}

}  // namespace tovan::session
