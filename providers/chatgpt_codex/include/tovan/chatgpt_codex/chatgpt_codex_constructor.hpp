#pragma once
// The ChatGPT subscription kind built from the stored sign-in and its base-URL settings.

#include <optional>

#include "tovan/base/error.hpp"
#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::chatgpt_codex {

Result<provider_registry::ProviderPtr> build_chatgpt_codex(std::optional<provider_registry::ProviderTlsSettings> tls);

}  // namespace tovan::chatgpt_codex
