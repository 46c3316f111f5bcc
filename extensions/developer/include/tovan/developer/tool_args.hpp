#pragma once
// What every developer tool shares: reading a call's arguments into its parameter record,
// resolving a path the model gave, counting lines, and the one-text results.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tovan/json/node.hpp>
#include <tovan/mcp/records.hpp>

namespace tovan::developer {

// "Missing arguments" without an object; "Failed to parse arguments: " and the reader's
// text when the object does not fit. Fields the record does not know are ignored.
template <class Params>
std::expected<Params, std::string> parse_args(const std::optional<Json>& arguments,
                                              json::Result<Params> (*read)(const json::Node&)) {
  if (!arguments) return std::unexpected(std::string("Missing arguments"));
  auto params = read(json::Node(*arguments));
  if (!params) return std::unexpected("Failed to parse arguments: " + params.error().text());
  return std::move(*params);
}

// An absolute path unchanged; else joined onto the working folder, else onto the
// process's current folder, else onto ".". No normalisation and no containment check:
// the model may name any file the user can reach.
[[nodiscard]] std::filesystem::path resolve_path(std::string_view path,
                                                 const std::optional<std::filesystem::path>& working_dir);

// The pieces of the text split at line feeds, not counting an empty piece after the
// last one ("" has 0 lines, "a\n" 1, "\n" 1).
[[nodiscard]] std::size_t line_count(std::string_view text);

// One text item; is_error set when asked.
[[nodiscard]] mcp::CallToolResult text_result(std::string text, bool is_error);
// One text item "Error: {message}", is_error set.
[[nodiscard]] mcp::CallToolResult error_text_result(std::string_view message);

}  // namespace tovan::developer
