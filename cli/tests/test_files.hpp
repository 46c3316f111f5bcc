#pragma once
// Files the program tests read back after a run: whole files, and every log the program
// wrote under its root.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tovan::cli::testing {

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every log line the program wrote under `root`.
inline std::string all_logs(const std::filesystem::path& root) {
  std::string text;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".log") text += read_file(it->path());
  }
  return text;
}

}  // namespace tovan::cli::testing
