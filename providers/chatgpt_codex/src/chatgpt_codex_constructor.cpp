#include "tovan/chatgpt_codex/chatgpt_codex_constructor.hpp"

#include "tovan/base/try.hpp"
#include "tovan/chatgpt_codex/chatgpt_codex_provider.hpp"
#include "tovan/provider_registry/session_id_header.hpp"

namespace tovan::chatgpt_codex {

// The TLS settings are not used: the ChatGPT backend and its sign-in are public services.
Result<provider_registry::ProviderPtr> build_chatgpt_codex(std::optional<provider_registry::ProviderTlsSettings>) {
  TOVAN_TRY(auto p, ChatGptCodexProvider::from_env(provider_registry::session_id_header()));
  provider_registry::ProviderPtr out = std::move(p);
  return out;
}

}  // namespace tovan::chatgpt_codex
