/*
 * Turns the pieces the base splitter finds in a text into owned strings, and joins them back with
 * one space between neighbours.
 */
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

}  // namespace tovan::session
