#include "tovan/base/try.hpp"
#include "tovan/builtin_providers/install_builtin_providers.hpp"
#include "tovan/chatgpt_codex/chatgpt_codex_provider.hpp"
#include "tovan/provider_registry/session_id_header.hpp"

namespace tovan::builtin_providers {

// The TLS settings are not used: the ChatGPT backend and its sign-in are public services.
Result<providers::ProviderPtr> build_chatgpt_codex(std::optional<providers::ProviderTlsSettings>) {
  TOVAN_TRY(auto p, chatgpt_codex::ChatGptCodexProvider::from_env(providers::session_id_header()));
  providers::ProviderPtr out = std::move(p);
  return out;
}

}  // namespace tovan::builtin_providers
