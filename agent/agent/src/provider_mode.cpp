/*
 * Passes a mode change to the provider's agent session, run under the given session id; a provider
 * without an agent session counts as success.
 */
#include "tovan/agent/provider_mode.hpp"

#include <tovan/session_context/session_context.hpp>

namespace tovan::agent {

provider::Task<provider::ProviderResult<>> tell_provider_mode(provider::Provider& provider, provider::TovanMode mode,
                                                              std::string session_id) {
  auto* agent = provider.agent_session();
  if (agent == nullptr) co_return provider::ProviderResult<>{};
  auto told = agent->update_mode(mode);
  co_return co_await session_context::with_session_id(std::move(session_id), std::move(told));
}

}  // namespace tovan::agent
