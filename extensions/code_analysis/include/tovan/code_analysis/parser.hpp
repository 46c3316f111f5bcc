#pragma once
// Source files into analysis records with tree-sitter. Each call owns its parser, tree and
// queries, so files may be parsed on several threads at once.

#include <filesystem>
#include <optional>
#include <string_view>

#include <tovan/code_analysis/file_analysis.hpp>

namespace tovan::code_analysis {

// Nothing when the file cannot be read, is not UTF-8, or its extension names no language.
[[nodiscard]] std::optional<FileAnalysis> parse_file(const std::filesystem::path& path);

// The same for a text already read; the language comes from the path's extension.
[[nodiscard]] std::optional<FileAnalysis> parse_source(const std::filesystem::path& path, std::string_view text);

// The language-table name for a path's extension, if any.
[[nodiscard]] std::optional<std::string_view> language_for(const std::filesystem::path& path);

// Lines split at line feeds; a final line break opens no further line.
[[nodiscard]] std::uint64_t count_text_lines(std::string_view text);

}  // namespace tovan::code_analysis
