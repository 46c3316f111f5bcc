#pragma once
// Many files parsed at once on the process-wide worker pool, results in the order of the
// paths with the files the parser rejects left out.

#include <filesystem>
#include <vector>

#include <tovan/code_analysis/file_analysis.hpp>

namespace tovan::code_analysis {

// `threads` 0 uses the whole pool; 1 parses on the calling thread.
[[nodiscard]] std::vector<FileAnalysis> parse_files(const std::vector<std::filesystem::path>& paths,
                                                    std::size_t threads = 0);

}  // namespace tovan::code_analysis
