#pragma once
// Many files parsed at once on the process-wide worker pool, results in the order of the
// paths with the files the parser rejects left out.

#include <filesystem>
#include <vector>

#include <tovan/analyze/file_analysis.hpp>

namespace tovan::analyze {

// `threads` 0 uses the whole pool; 1 parses on the calling thread.
[[nodiscard]] std::vector<FileAnalysis> parse_files(const std::vector<std::filesystem::path>& paths,
                                                    std::size_t threads = 0);

}  // namespace tovan::analyze
