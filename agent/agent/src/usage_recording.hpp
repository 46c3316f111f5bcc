#pragma once
// Recording the usage of one provider answer: the session's ledger row and token
// columns, and the usage record kept on the answer's message.

#include <optional>
#include <string>

#include <tovan/agent/agent.hpp>
#include <tovan/reply_stream/agent_event.hpp>
#include <tovan/session/session_writes.hpp>

namespace tovan::agent {

// The usage of one provider answer, priced, and the ledger row (with the session's
// totals) that records it, for a caller that stores it together with other writes.
struct PricedUsage {
  provider::ProviderUsage usage;
  session::UsageRecord record;
};
async::Task<Result<PricedUsage>> price_provider_usage(Agent& agent, std::string session_id,
                                                      std::optional<std::string> schedule_id,
                                                      provider::ProviderUsage usage);

// Writes the ledger row (and the session's totals) and returns the record as recorded.
async::Task<Result<provider::ProviderUsage>> record_provider_usage(Agent& agent, std::string session_id,
                                                                   std::optional<std::string> schedule_id,
                                                                   provider::ProviderUsage usage, bool is_compaction);

// The same for the summarising request of a compaction: the session's current context
// is then the compacted conversation, not what the summariser read.
async::Task<Result<provider::ProviderUsage>> record_compaction_usage(Agent& agent, std::string session_id,
                                                                     std::optional<std::string> schedule_id,
                                                                     const CompactionOutcome& compacted);

// The usage of a model call that a typed command made, once the history it rewrote is
// stored. A compaction's summarising call leaves the session's current context at the
// stored, compacted conversation, as for a compaction during a reply.
async::Task<Result<void>> record_command_usage(Agent& agent, std::string session_id,
                                               std::optional<std::string> schedule_id, provider::ProviderUsage usage,
                                               bool compaction);

conversation::MessageUsage message_usage_of(const provider::ProviderUsage& usage);

// Puts a turn's usage on the answer it came with: the last assistant message carrying the
// answer's identifier, else the turn's last assistant message. The front ends hear of it
// only when they were shown something of that message.
std::optional<reply_stream::SessionMetrics> attach_turn_usage(std::vector<conversation::Message>& messages,
                                                               const provider::ProviderUsage& usage,
                                                               const std::optional<std::string>& answer_id,
                                                               const std::string& session_id);

}  // namespace tovan::agent
