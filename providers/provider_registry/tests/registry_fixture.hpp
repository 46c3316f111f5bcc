#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include <tovan/scoped_env/scoped_env.hpp>

namespace tovan::provider_registry::testing {

// The private root: TOVAN_PATH_ROOT, with the configuration store in root()/config.
const std::filesystem::path& root();
std::filesystem::path config_dir();

using ::tovan::scoped_env::ScopedEnv;

}  // namespace tovan::provider_registry::testing
