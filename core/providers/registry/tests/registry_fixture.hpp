#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace tovan::providers::testing {

// The private root: TOVAN_PATH_ROOT, with the configuration store in root()/config.
const std::filesystem::path& root();
std::filesystem::path config_dir();

// Sets (or unsets) an environment variable for a scope.
class ScopedEnv {
public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tovan::providers::testing
