#pragma once
// The three texts the analyze tool answers with: a folder's overview, one file's details
// and the call chains around a symbol. Every line ends with a line feed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <tovan/code_analysis/call_graph.hpp>
#include <tovan/code_analysis/file_analysis.hpp>

namespace tovan::code_analysis {

// `files_found` counts what the walk produced before unsupported files were dropped.
[[nodiscard]] std::string render_directory_overview(const std::vector<FileAnalysis>& files,
                                                    const std::filesystem::path& root, std::uint32_t max_depth,
                                                    std::size_t files_found);

[[nodiscard]] std::string render_focus(const std::string& symbol, const CallGraph& graph, std::uint32_t follow_depth,
                                       std::size_t files_analyzed, const std::filesystem::path& root);

[[nodiscard]] std::string render_file_details(const FileAnalysis& file, const std::filesystem::path& base);

// (production chains, chains touching a test), each in input order.
[[nodiscard]] std::pair<std::vector<CallChain>, std::vector<CallChain>> partition_test_chains(
    std::vector<CallChain> chains);

// The path below `root`, or the whole path when it does not lie under it.
[[nodiscard]] std::filesystem::path display_path(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace tovan::code_analysis
