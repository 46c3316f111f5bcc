#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::wire_formats {

inline constexpr std::string_view kAnthropicLogTarget = "tovan_provider_types::formats::anthropic";
inline constexpr std::string_view kGoogleLogTarget = "tovan_provider_types::formats::google";
inline constexpr std::string_view kOpenaiResponsesLogTarget = "tovan_provider_types::formats::openai_responses";

}  // namespace tovan::wire_formats
