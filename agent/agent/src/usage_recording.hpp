#pragma once
// Recording the usage of one provider answer: the session's ledger row and token
// columns, and the usage record kept on the answer's message.

#include <optional>
#include <string>

#include <tovan/agent/agent.hpp>

namespace tovan::agent {

// Writes the ledger row (and the session's totals) and returns the record as recorded.
async::Task<Result<provider::ProviderUsage>> record_provider_usage(Agent& agent, std::string session_id,
                                                                   std::optional<std::string> schedule_id,
                                                                   provider::ProviderUsage usage, bool is_compaction);

conversation::MessageUsage message_usage_of(const provider::ProviderUsage& usage);

}  // namespace tovan::agent
