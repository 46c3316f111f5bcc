/*
 * Finds the file paths a tool call mentions, from its "path" argument and from the words of its
 * "command", and makes them absolute against the working directory. Nothing checks that they
 * exist.
 */
#include "tovan/hints/tool_call_paths.hpp"

#include <tovan/base/shell_words.hpp>
#include <tovan/base/text.hpp>

namespace tovan::hints {

std::optional<std::vector<std::string>> shell_words(std::string_view s) {
  return base::shell_words(s, {.comments = true, .keep_trailing_backslash = true});
}

std::vector<std::filesystem::path> tool_call_paths(const std::optional<Json>& arguments,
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
        // Without a dot or backslash a word is not taken for a path: "cat -n src/a.cpp Makefile"
        // yields only src/a.cpp. Options are dropped even when they contain a dot.
        if (!w.empty() && w[0] != '-' && (w.find('.') != std::string::npos || w.find('\\') != std::string::npos)) {
          resolve(w);
        }
      }
    }
  }
  return out;
}

}  // namespace tovan::hints
