#pragma once
// A store over files in a fresh temporary folder, with a fixed environment, a chosen list
// of platform extensions and the log events collected.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tovan/config/config.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/os/temp_file.hpp"

namespace tovan::config::testing {

class ConfigFixture : public ::testing::Test {
protected:
  ConfigFixture() : folder_(std::move(*os::TempFolder::create())) {}

  [[nodiscard]] std::filesystem::path dir() const { return folder_.path(); }
  [[nodiscard]] std::filesystem::path user_file() const { return dir() / "config.yaml"; }

  // A store whose files are `paths` (the last one writable); defaults to config.yaml.
  // With a settle time of zero, a file's size, times and inode alone say whether it changed.
  std::unique_ptr<Config> make(std::vector<std::filesystem::path> paths = {},
                               std::chrono::nanoseconds settle_time = std::chrono::seconds(3)) {
    ConfigSetup setup;
    setup.settle_time = settle_time;
    setup.config_paths = paths.empty() ? std::vector{user_file()} : std::move(paths);
    setup.secrets_path = dir() / "secrets.yaml";
    setup.environment = &env;
    setup.platform_extensions = [this] { return platform; };
    setup.log = [this](const LogRecord& r) { logs.push_back(r); };
    return std::make_unique<Config>(std::move(setup));
  }

  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  [[nodiscard]] std::vector<std::string> messages(LogLevel level) const {
    std::vector<std::string> out;
    for (const auto& r : logs) {
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }

  os::MapEnvironment env;
  std::vector<PlatformExtensionInfo> platform;
  std::vector<LogRecord> logs;

private:
  os::TempFolder folder_;
};

}  // namespace tovan::config::testing
