#pragma once
// Filling the completion cache from the agent, the provider registry, the model inventory
// and the configuration. Everything slow is gathered first; the cache's write lock is taken
// only for the in-memory rebuild at the end.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/input/completion_cache.hpp"

namespace tovan::agent {
class Agent;
}
namespace tovan::config {
class Config;
}
namespace tovan::provider_registry::inventory {
class ProviderInventory;
}
namespace tovan::mcp {
struct Prompt;
}

namespace tovan::input {

// An MCP prompt as the cache keeps it; its arguments are read from the prompt's own record.
PromptInfo prompt_info_from(const mcp::Prompt& prompt, const std::string& extension);

// Rebuilds the cache for the session. Fails with the agent's "Provider not set" when it has
// none, and with the registry's error when the providers cannot be listed; the cache is then
// left as it was. An inventory that is absent or fails only means no inventory models.
async::Task<Result<void>> update_completion_cache(std::shared_ptr<agent::Agent> agent, std::string session_id,
                                                  std::shared_ptr<CompletionCache> cache,
                                                  std::shared_ptr<const provider_registry::inventory::ProviderInventory> inventory,
                                                  const config::Config& config);

}  // namespace tovan::input
