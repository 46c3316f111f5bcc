#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include <tovan/testing/scoped_env.hpp>

namespace tovan::provider_registry::testing {

// The private root: TOVAN_PATH_ROOT, with the configuration store in root()/config.
const std::filesystem::path& root();
std::filesystem::path config_dir();

using ::tovan::testing::ScopedEnv;

}  // namespace tovan::provider_registry::testing
