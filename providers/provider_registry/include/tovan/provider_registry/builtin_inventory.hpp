#pragma once
// The inventory identities and configured checks that built-in kinds define themselves
// instead of deriving them from their configuration keys.

#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::provider_registry::builtin {

Result<InventoryIdentity> anthropic_identity();
Result<InventoryIdentity> google_identity();
Result<InventoryIdentity> openai_identity();
Result<InventoryIdentity> ollama_identity();
Result<InventoryIdentity> azure_foundry_identity();
Result<InventoryIdentity> huggingface_identity();

bool openai_configured();
bool ollama_configured();
bool huggingface_configured();
bool openrouter_configured();
bool litellm_configured();
// Token-file kinds: configured when their token file reads and parses.
bool chatgpt_codex_configured();
bool gemini_oauth_configured();
bool kimi_code_configured();
bool xai_oauth_configured();

}  // namespace tovan::provider_registry::builtin
