/*
 * Gives the output code its settings from one place: the global configuration, unless a
 * ScopedSettings has installed another for its lifetime. The typed getters all read through
 * settings_store, so they follow the override.
 */
#include "tovan/output/settings.hpp"

#include <atomic>

#include "tovan/config/config.hpp"

namespace tovan::output {
namespace {

// Not owned: an installed configuration must outlive its ScopedSettings. The pointer is shared by
// all threads.
std::atomic<const config::Config*> g_installed{nullptr};

template <class T>
std::optional<T> read(std::string_view key) {
  auto value = settings_store().get_param<T>(key);
  // Every failed read becomes "no value", so callers cannot tell why it failed.
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

const config::Config& settings_store() {
  const config::Config* installed = g_installed.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : config::Config::global();
}

ScopedSettings::ScopedSettings(const config::Config& config) : previous_(g_installed.exchange(&config)) {}

// Puts back what was installed before, so nested scopes must end in the reverse order of their
// creation.
ScopedSettings::~ScopedSettings() { g_installed.store(previous_); }

std::optional<bool> setting_bool(std::string_view key) { return read<bool>(key); }
std::optional<std::string> setting_text(std::string_view key) { return read<std::string>(key); }
std::optional<float> setting_number(std::string_view key) { return read<float>(key); }

}  // namespace tovan::output
