#pragma once
// The values a provider set-up wrote, each with what its key held before: a set-up that
// fails puts every one back, so a key the provider refused is not kept.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/base/json.hpp>
#include <tovan/config/config_error.hpp>
#include <tovan/config/yaml_value.hpp>

namespace tovan::config {
class Config;
}

namespace tovan::configure {

class SetupUndo {
public:
  explicit SetupUndo(const config::Config& config) : config_(config) {}
  SetupUndo(const SetupUndo&) = delete;
  SetupUndo& operator=(const SetupUndo&) = delete;

  [[nodiscard]] const config::Config& config() const { return config_; }

  // A text value in the secrets file or in the writable configuration file; the earlier
  // value is read in the same locked cycle that writes the new one.
  [[nodiscard]] config::ConfigResult<> set_secret(std::string_view key, std::string value);
  [[nodiscard]] config::ConfigResult<> set_param(std::string_view key, std::string value);

  // Every key written back as it was, the latest write first; the first failure is given
  // after the others were tried. Nothing is left to undo afterwards.
  [[nodiscard]] config::ConfigResult<> undo();

private:
  struct Earlier {
    std::string key;
    bool secret = false;
    std::optional<Json> secret_value;
    std::optional<config::YamlValue> param_value;
  };
  const config::Config& config_;
  std::vector<Earlier> earlier_;
};

}  // namespace tovan::configure
