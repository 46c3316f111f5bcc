#pragma once
// Gemini with the user's Google account; reads nothing stored until a turn.

#include <optional>

#include "tovan/base/error.hpp"
#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::gemini_oauth {

Result<provider_registry::ProviderPtr> build_gemini_oauth(std::optional<provider_registry::ProviderTlsSettings> tls);

}  // namespace tovan::gemini_oauth
