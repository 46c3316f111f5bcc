#pragma once
// A configure dialog's world for tests: a configuration folder with its own environment
// and the console captured, standard input scripted.

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <tovan/config/config.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/output/console.hpp>

namespace tovan::configure::testing {

class DialogFixture : public ::testing::Test {
protected:
  DialogFixture() {
    console.out = &out;
    console.err = &err;
    console.in = &in;
  }

  config::Config& config() {
    if (!config_) config_ = config::Config::for_folder(folder.path(), env);
    return *config_;
  }
  void write_config(const std::string& yaml) { std::ofstream(folder.path() / "config.yaml") << yaml; }
  void type(const std::string& lines) { in.str(lines); in.clear(); }

  os::TempFolder folder = os::TempFolder::create().value();
  os::MapEnvironment env;
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in;
  output::Console console;
  output::ScopedConsole scoped{console};

private:
  std::unique_ptr<config::Config> config_;
};

}  // namespace tovan::configure::testing
