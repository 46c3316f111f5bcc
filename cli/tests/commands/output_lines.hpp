#pragma once
// A program's output split into its lines.

#include <sstream>
#include <string>
#include <vector>

namespace tovan::cli::testing {

// Every line of `text`, the last one too when no newline ends it.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace tovan::cli::testing
