#pragma once
// The write and edit tools: replacing a whole text file, and replacing one exact,
// unique occurrence of a text inside one.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <tovan/json/node.hpp>
#include <tovan/mcp/records.hpp>

namespace tovan::developer {

struct FileWriteParams {
  std::string path;
  std::string content;
  static json::Result<FileWriteParams> from_json(const json::Node& node);
};

struct FileEditParams {
  std::string path;
  std::string before;
  std::string after;
  static json::Result<FileEditParams> from_json(const json::Node& node);
};

// "Created {path} ({n} lines)" or "Wrote ...", else one failure text; is_error on failure.
[[nodiscard]] mcp::CallToolResult write_file(const FileWriteParams& params,
                                             const std::optional<std::filesystem::path>& working_dir);
// "Edited {path} ({a} lines -> {b} lines)", else the failure or the explanation of
// apply_edit; the file is left untouched unless the edit applies.
[[nodiscard]] mcp::CallToolResult edit_file(const FileEditParams& params,
                                            const std::optional<std::filesystem::path>& working_dir);

// The new content.
struct EditApplied {
  std::string content;
};
// Why the edit does not apply, worded for the model.
struct EditRefused {
  std::string explanation;
};
// Replaces `before` when it occurs exactly once (byte-exact, non-overlapping, an empty
// `before` occurring at every character boundary). Touches no file.
[[nodiscard]] std::variant<EditApplied, EditRefused> apply_edit(std::string_view content, std::string_view before,
                                                                std::string_view after);

// Lines line - context to line + context (1-based, clipped), endings removed, joined by
// line feeds.
[[nodiscard]] std::string context_lines(std::string_view content, std::size_t line, std::size_t context);

}  // namespace tovan::developer
