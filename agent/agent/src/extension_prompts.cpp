/*
 * Lists the prompts of the agent's extensions and fetches one by name, finding its extension
 * through a fresh listing first.
 */
#include "tovan/agent/agent.hpp"

#include <tovan/extension_manager/extension_manager.hpp>

namespace tovan::agent {

async::Task<std::map<std::string, std::vector<mcp::Prompt>>> Agent::list_extension_prompts(std::string session_id) {
  co_return co_await options_.extensions->list_prompts(std::move(session_id), async::CancellationToken());
}

// If several extensions offer the same name, the first in the listing's order is asked. An unknown
// name fails before any fetch.
async::Task<Result<mcp::GetPromptResult>> Agent::get_prompt(std::string session_id, std::string name,
                                                            Json arguments) {
  auto listing = co_await options_.extensions->list_prompts(session_id, async::CancellationToken());
  // Points at a key inside listing, which must therefore outlive the fetch below.
  const std::string* owner = nullptr;
  for (const auto& [key, prompts] : listing) {
    for (const auto& prompt : prompts) {
      if (prompt.name == name) {
        owner = &key;
        break;
      }
    }
    if (owner) break;
  }
  if (!owner) {
    co_return fail("Prompt '" + name + "' not found");
  }
  // The session id can be moved here because the listing call above took a copy.
  auto fetched = co_await options_.extensions->get_prompt(std::move(session_id), *owner, std::move(name),
                                                          std::move(arguments), async::CancellationToken());
  if (!fetched) {
    co_return fail("Failed to get prompt: " + fetched.error().display());
  }
  co_return std::move(*fetched);
}

}  // namespace tovan::agent
