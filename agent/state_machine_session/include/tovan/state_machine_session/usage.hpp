#pragma once
// The token usage of model calls made by state-machine steps: its price, the form kept on
// a message, the running total of a turn, and the ledger row and session columns.

#include <optional>
#include <string_view>
#include <vector>

#include <tovan/session/session_manager.hpp>
#include <tovan/state_machine/operation.hpp>

namespace tovan::state_machine_session::usage {

// The provider's own cost ("provider_reported"), else an estimate from the prices of the
// session provider's model ("estimated"), else no cost and no source.
void price(state_machine::ModelCallUsage& usage, std::optional<std::string_view> provider_name);

// The record as a message keeps it: counts, cost, source and timing.
[[nodiscard]] tovan::conversation::MessageUsage message_usage_of(const state_machine::ModelCallUsage& usage, bool is_compaction);

// The ledger row of one call: the message form's counts, cost and source.
[[nodiscard]] tovan::session::UsageEntry ledger_entry_of(const state_machine::ModelCallUsage& usage, bool is_compaction);

// The running total after one more record. Sums saturate at the 32-bit limits; a total
// neither side has is derived from the new input and output counts.
[[nodiscard]] tovan::conversation::Usage add_usage(const tovan::conversation::Usage& total,
                                                   const tovan::conversation::Usage& item);

// What recording the call stores: the ledger row, the session's new current counts and
// its schedule id.
[[nodiscard]] tovan::session::UsageRecord usage_record_of(const tovan::session_record::Session& session,
                                                          const state_machine::ModelCallUsage& usage, bool is_compaction);

// One ledger row for the call; the session's current token columns become its counts and
// its accumulated columns grow by them.
async::Task<Result<void>> record_usage(const tovan::session::SessionManager& store,
                                       const tovan::session_record::Session& session, state_machine::ModelCallUsage usage,
                                       bool is_compaction);

// After a replaced conversation: its agent-visible tokens become the session's current
// input and total count; the other current counts are cleared. Ledger untouched.
async::Task<Result<void>> refresh_context_tokens(const tovan::session::SessionManager& store,
                                                 const tovan::session_record::Session& session,
                                                 std::vector<conversation::Message> messages);

}  // namespace tovan::state_machine_session::usage
