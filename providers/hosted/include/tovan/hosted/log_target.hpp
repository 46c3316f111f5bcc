#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::hosted {

inline constexpr std::string_view kLiteLlmLogTarget = "tovan::providers::litellm";
inline constexpr std::string_view kNanoGptLogTarget = "tovan::providers::nanogpt";
inline constexpr std::string_view kOllamaCloudLogTarget = "tovan::providers::ollama_cloud";

}  // namespace tovan::hosted
