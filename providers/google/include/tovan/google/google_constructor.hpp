#pragma once
// The Gemini API kind built from GOOGLE_API_KEY, GOOGLE_HOST and the thinking budget
// setting.

#include <optional>

#include "tovan/base/error.hpp"
#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::google {

Result<provider_registry::ProviderPtr> build_google(std::optional<provider_registry::ProviderTlsSettings> tls);

}  // namespace tovan::google
