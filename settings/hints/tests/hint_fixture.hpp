#pragma once
// A temporary folder to build hint-file trees in, and the log lines of the import reader.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tovan/log_capture/log_capture.hpp>
#include <tovan/os/temp_file.hpp>

namespace tovan::hints::testing {

class HintFolder : public ::testing::Test {
protected:
  HintFolder() { tovan::log_capture::LogCapture::get().take(); }

  // Writes the file (its folders made), relative to the temporary folder.
  std::filesystem::path write(const std::string& relative, const std::string& text) {
    auto path = root() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::filesystem::path mkdir(const std::string& relative) {
    auto path = root() / relative;
    std::filesystem::create_directories(path);
    return path;
  }
  // Canonical, so that paths compare with the ones the reader shows.
  std::filesystem::path root() const { return std::filesystem::canonical(folder.path()); }

  // The captured lines of the import reader's target, taken.
  static std::vector<std::string> import_log() {
    auto lines = tovan::log_capture::LogCapture::get().take();
    std::erase_if(lines, [](const std::string& l) { return l.find("tovan::hints::import_files") == std::string::npos; });
    return lines;
  }

  os::TempFolder folder = os::TempFolder::create().value();
};

inline std::string section(const std::string& ref, const std::string& content) {
  return "--- Content from " + ref + " ---\n" + content + "\n--- End of " + ref + " ---";
}

}  // namespace tovan::hints::testing
