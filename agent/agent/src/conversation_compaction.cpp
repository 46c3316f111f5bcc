// Compaction of a reply's conversation through context management's summariser.

#include "tovan/agent/agent.hpp"

#include <tovan/context_mgmt/compaction.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent {

async::Task<Result<CompactionOutcome>> Agent::compact(provider::ProviderPtr provider, std::string session_id,
                                                      provider::ModelConfig config, std::vector<conversation::Message> messages,
                                                      bool manual) {
  std::optional<std::filesystem::path> prompts_dir;
  {
    // The folder is copied under the lock and the lock is released before the wait below, so other
    // users of mutex_ are not held up while the summary is made.
    std::lock_guard lock(mutex_);
    prompts_dir = prompts_dir_;
  }
  // An error returns from here, before any outcome is built. The messages were moved in, so a
  // caller that still needs the originals must keep a copy.
  TOVAN_CO_TRY(auto compacted, co_await context_mgmt::compact_messages(std::move(provider), std::move(session_id),
                                                           std::move(config), std::move(messages), manual,
                                                           std::move(prompts_dir)));
  CompactionOutcome out;
  out.messages = std::move(compacted.messages);
  out.usage = std::move(compacted.usage);
  out.context_tokens = compacted.token_count;
  co_return out;
}

}  // namespace tovan::agent
