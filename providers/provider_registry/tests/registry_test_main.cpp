// Every test of this program runs against one configuration store over a private folder;
// the configuration folder of the sign-in files is moved under it as well.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "tovan/config/config.hpp"
#include "tovan/os/environment.hpp"

namespace tovan::provider_registry::testing {

const std::filesystem::path& root() {
  static const std::filesystem::path dir = [] {
    auto base = std::filesystem::temp_directory_path() / ("tovan-registry-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(base / "config");
    ::setenv("TOVAN_PATH_ROOT", base.c_str(), 1);
    config::Config::install_global(config::Config::for_folder(base / "config", os::process_environment()));
    return base;
  }();
  return dir;
}

std::filesystem::path config_dir() { return root() / "config"; }

namespace {
struct Setup : ::testing::Environment {
  void SetUp() override { (void)root(); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root(), ec);
  }
};
[[maybe_unused]] auto* const setup = ::testing::AddGlobalTestEnvironment(new Setup);
}  // namespace

}  // namespace tovan::provider_registry::testing
