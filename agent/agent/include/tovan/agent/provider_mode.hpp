#pragma once
// Telling a provider a session's approval mode. The call runs in that session's scope, so
// a provider that keeps a mode per session (Codex) files it under the session its turns
// will ask for.

#include <string>

#include <tovan/async/spawn.hpp>
#include <tovan/provider/provider.hpp>

namespace tovan::agent {

provider::Task<provider::ProviderResult<>> tell_provider_mode(provider::Provider& provider, provider::TovanMode mode,
                                                              std::string session_id);

}  // namespace tovan::agent
