#pragma once
// Run-time settings of an Ollama provider, read when the provider is built.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tovan::provider_registry {

struct OllamaRuntimeSettings {
  std::optional<std::size_t> input_limit;  // sent as options.num_ctx
  std::uint64_t stream_timeout = 120;      // seconds of silence allowed
  bool stream_usage = true;                // ask for usage figures

  // TOVAN_INPUT_LIMIT, OLLAMA_STREAM_USAGE, then the first positive of
  // OLLAMA_STREAM_TIMEOUT, TOVAN_STREAM_TIMEOUT and OLLAMA_TIMEOUT. Never fails.
  static OllamaRuntimeSettings from_env();

  friend bool operator==(const OllamaRuntimeSettings&, const OllamaRuntimeSettings&) = default;
};

}  // namespace tovan::provider_registry
