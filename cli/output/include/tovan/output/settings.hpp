#pragma once
// The configuration store the terminal output reads its settings from: the process's own
// unless a caller installs another (tests use a store over a temporary folder).

#include <optional>
#include <string>
#include <string_view>

namespace tovan::config {
class Config;
}

namespace tovan::output {

[[nodiscard]] const config::Config& settings_store();

class ScopedSettings {
public:
  explicit ScopedSettings(const config::Config& config);
  ~ScopedSettings();
  ScopedSettings(const ScopedSettings&) = delete;
  ScopedSettings& operator=(const ScopedSettings&) = delete;

private:
  const config::Config* previous_;
};

// Typed reads through the store; any failure reads as nothing.
[[nodiscard]] std::optional<bool> setting_bool(std::string_view key);
[[nodiscard]] std::optional<std::string> setting_text(std::string_view key);
[[nodiscard]] std::optional<float> setting_number(std::string_view key);

}  // namespace tovan::output
