#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::provider_registry {

inline constexpr std::string_view kHuggingfaceSignInLogTarget = "tovan::providers::huggingface_auth";
inline constexpr std::string_view kInitLogTarget = "tovan::providers::init";
inline constexpr std::string_view kInventoryLogTarget = "tovan::providers::inventory";
inline constexpr std::string_view kOllamaSettingsLogTarget = "tovan::providers::ollama_def";

}  // namespace tovan::provider_registry
