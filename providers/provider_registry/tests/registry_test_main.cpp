// Every test of this program runs against one configuration store over a private folder;
// the configuration folder of the sign-in files is moved under it as well.
#include <filesystem>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "tovan/config/config.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/private_root/private_root.hpp"

namespace tovan::provider_registry::testing {

const std::filesystem::path& root() {
  static const std::filesystem::path& dir = []() -> const std::filesystem::path& {
    const auto& base = private_root::private_root();
    config::Config::install_global(config::Config::for_folder(base / "config", os::process_environment()));
    return base;
  }();
  return dir;
}

std::filesystem::path config_dir() { return root() / "config"; }

namespace {
struct Setup : ::testing::Environment {
  void SetUp() override { (void)root(); }
};
[[maybe_unused]] auto* const setup = ::testing::AddGlobalTestEnvironment(new Setup);
}  // namespace

}  // namespace tovan::provider_registry::testing
