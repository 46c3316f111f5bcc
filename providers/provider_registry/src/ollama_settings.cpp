/*
 * Reads the Ollama runtime settings from the global configuration; a bad value falls back on its
 * own, so the call reports no error.
 */
#include "tovan/provider_registry/ollama_settings.hpp"

#include "tovan/config/config.hpp"
#include "tovan/log/log.hpp"
#include "tovan/provider_registry/log_target.hpp"

namespace tovan::provider_registry {

OllamaRuntimeSettings OllamaRuntimeSettings::from_env() {
  const auto& cfg = config::Config::global();
  OllamaRuntimeSettings s;
  auto limit = cfg.get_param<std::size_t>("TOVAN_INPUT_LIMIT");
  if (limit) {
    // Zero is passed over without a warning and the default stays.
    if (*limit > 0) s.input_limit = *limit;
  } else if (limit.error().kind() != config::ConfigError::Kind::NotFound) {
    log::warn(kOllamaSettingsLogTarget, "Invalid TOVAN_INPUT_LIMIT value: " + limit.error().message());
  }
  auto usage = cfg.get_param<bool>("OLLAMA_STREAM_USAGE");
  if (usage) {
    s.stream_usage = *usage;
  } else if (usage.error().kind() != config::ConfigError::Kind::NotFound) {
    // An unreadable value turns usage off, while a missing one keeps the default.
    s.stream_usage = false;
    log::warn(kOllamaSettingsLogTarget, "Invalid OLLAMA_STREAM_USAGE value (" + usage.error().message() +
                           "); disabling stream_options. Use true or false.");
  }
  // The first positive value wins: with 0, 60 and 30 in this order, the timeout is 60. Unreadable
  // values are passed over like zeros.
  for (const char* key : {"OLLAMA_STREAM_TIMEOUT", "TOVAN_STREAM_TIMEOUT", "OLLAMA_TIMEOUT"}) {
    auto t = cfg.get_param<std::uint64_t>(key);
    if (t && *t > 0) {
      s.stream_timeout = *t;
      break;
    }
  }
  return s;
}

}  // namespace tovan::provider_registry
