/*
 * Shared helpers for the developer tools: resolving paths, counting lines and building the text
 * results they return.
 */
#include "tovan/developer/tool_args.hpp"

#include <system_error>

namespace tovan::developer {

namespace fs = std::filesystem;

// The parts are joined but not normalised, so ".." stays in the result.
fs::path resolve_path(std::string_view path, const std::optional<fs::path>& working_dir) {
  fs::path given(path);
  if (given.is_absolute()) return given;
  if (working_dir) return *working_dir / given;
  std::error_code ec;
  fs::path current = fs::current_path(ec);
  if (ec) return fs::path(".") / given;
  return current / given;
}

// Counts feeds, plus one for a last line that has none: "a\nb" has one feed and gives 2, and
// "a\nb\n" also gives 2.
std::size_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t feeds = 0;
  for (char c : text) feeds += c == '\n' ? 1 : 0;
  return text.back() == '\n' ? feeds : feeds + 1;
}

mcp::CallToolResult text_result(std::string text, bool is_error) {
  mcp::CallToolResult result;
  result.content.push_back({{"type", "text"}, {"text", std::move(text)}});
  result.is_error = is_error;
  return result;
}

mcp::CallToolResult error_text_result(std::string_view message) {
  return text_result("Error: " + std::string(message), true);
}

}  // namespace tovan::developer
