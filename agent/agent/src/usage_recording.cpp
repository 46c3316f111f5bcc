/*
 * Prices the usage of a provider answer and records it against a session. The functions that write
 * all end in one helper, which looks up the session's stored provider name, prices the usage with
 * it, builds the record and passes that to the session manager; price_provider_usage stops short
 * of the write and hands the record back instead. The entry points differ mainly in the `current`
 * usage they supply: an ordinary answer gives its own counts, a compaction the size of the
 * compacted conversation. The last functions touch only messages in memory, not the store.
 */
#include "usage_recording.hpp"

#include <algorithm>

#include <tovan/context_mgmt/compaction.hpp>
#include <tovan/conversation/conversation.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/state_machine_session/usage.hpp>

#include "tovan/base/try.hpp"

namespace tovan::agent {

namespace {

// The provider the session's row names: its prices estimate a cost the provider did not
// give. A session that names no provider has none.
async::Task<Result<std::optional<std::string>>> session_provider_name(Agent& agent, const std::string& session_id) {
  auto loading = agent.sessions()->get_session_record(session_id);
  // A session that cannot be loaded ends the work here with the mapped store error, so nothing is
  // priced or written for it.
  TOVAN_CO_TRY(auto stored, co_await std::move(loading), session::to_error);
  co_return std::move(stored.provider_name);
}

// Pricing changes `usage` in place, so it must run before the ledger entry is derived from it.
// `current` is kept apart from the priced usage because after a compaction the two describe
// different things.
PricedUsage priced(const std::optional<std::string>& provider_name, std::string session_id,
                   std::optional<std::string> schedule_id, provider::ProviderUsage usage, bool is_compaction,
                   conversation::Usage current) {
  ::tovan::state_machine_session::usage::price(usage, provider_name ? std::optional<std::string_view>(*provider_name)
                                                            : std::optional<std::string_view>());
  session::UsageEntry entry = ::tovan::state_machine_session::usage::ledger_entry_of(usage, is_compaction);
  std::optional<std::string> model;
  // An empty model name is recorded as no model at all; the name is copied because `usage` itself
  // is still handed back to the caller.
  if (!usage.model.empty()) {
    model = usage.model;
  }
  session::UsageRecord record{std::move(session_id), std::move(schedule_id), current, std::move(model), entry};
  return PricedUsage{std::move(usage), std::move(record)};
}

// Shared tail of the recording functions: look up the provider, price, write, then return the
// priced usage. The caller gets the usage only if the write succeeded.
async::Task<Result<provider::ProviderUsage>> record_usage(Agent& agent, std::string session_id,
                                                          std::optional<std::string> schedule_id,
                                                          provider::ProviderUsage usage, bool is_compaction,
                                                          conversation::Usage current) {
  // The lookup needs `session_id`, so it has to finish before the next statement moves the string
  // into the record.
  TOVAN_CO_TRY(auto provider_name, co_await session_provider_name(agent, session_id));
  PricedUsage made =
      priced(provider_name, std::move(session_id), std::move(schedule_id), std::move(usage), is_compaction, current);
  session::UsageRecord& r = made.record;
  // This empties the strings of `made.record` only; `made.usage` is a separate member and is still
  // whole when it is returned below.
  auto added = co_await agent.sessions()->add_usage(std::move(r.session_id), std::move(r.schedule_id), r.current,
                                                    std::move(r.model), r.entry);
  if (!added) {
    co_return std::unexpected(session::to_error(added.error()));
  }
  co_return std::move(made.usage);
}

}  // namespace

async::Task<Result<PricedUsage>> price_provider_usage(Agent& agent, std::string session_id,
                                                      std::optional<std::string> schedule_id,
                                                      provider::ProviderUsage usage) {
  TOVAN_CO_TRY(auto provider_name, co_await session_provider_name(agent, session_id));
  // Copied first, because the call below moves `usage` away in the same argument list that passes
  // `current`.
  conversation::Usage current = usage.usage;
  co_return priced(provider_name, std::move(session_id), std::move(schedule_id), std::move(usage), false, current);
}

async::Task<Result<provider::ProviderUsage>> record_provider_usage(Agent& agent, std::string session_id,
                                                                   std::optional<std::string> schedule_id,
                                                                   provider::ProviderUsage usage, bool is_compaction) {
  conversation::Usage current = usage.usage;
  co_return co_await record_usage(agent, std::move(session_id), std::move(schedule_id), std::move(usage), is_compaction,
                                  current);
}

async::Task<Result<provider::ProviderUsage>> record_compaction_usage(Agent& agent, std::string session_id,
                                                                     std::optional<std::string> schedule_id,
                                                                     const CompactionOutcome& compacted) {
  // Only input and total are set, both to the compacted size: with 1200 context tokens, `current`
  // holds input 1200 and total 1200, while the summariser's own counts stay in `usage`.
  conversation::Usage current;
  current.input_tokens = compacted.context_tokens;
  current.total_tokens = compacted.context_tokens;
  // A compaction that came without usage is still recorded, with a default-built one, so the new
  // context size reaches the session either way.
  provider::ProviderUsage usage = compacted.usage.value_or(provider::ProviderUsage{});
  co_return co_await record_usage(agent, std::move(session_id), std::move(schedule_id), std::move(usage), true, current);
}

async::Task<Result<void>> record_command_usage(Agent& agent, std::string session_id,
                                               std::optional<std::string> schedule_id, provider::ProviderUsage usage,
                                               bool compaction) {
  if (!compaction) {
    TOVAN_CO_TRY_VOID(co_await record_provider_usage(agent, std::move(session_id), std::move(schedule_id),
                                                     std::move(usage), false));
    co_return Result<void>{};
  }
  // The stored conversation is read back to be counted, which is why the rewritten history must
  // already be saved when this runs. `session_id` is moved only in the last call.
  auto session = co_await agent.sessions()->get_session(session_id, true);
  if (!session) {
    co_return std::unexpected(session::to_error(session.error()));
  }
  // Counted as the summariser counts its result, with the same fallback.
  auto counted = context_mgmt::count_message_tokens(session->conversation.value_or(std::vector<conversation::Message>{}));
  CompactionOutcome compacted;
  // The fallback reads `usage` and so must come before the move on the next line. If counting
  // fails and the summariser wrote 300 output tokens, the context is taken as 300; with no output
  // count it is 0.
  compacted.context_tokens = counted ? *counted : usage.usage.output_tokens.value_or(0);
  compacted.usage = std::move(usage);
  // `compacted` is passed by reference to another coroutine, which is sound because the call is
  // awaited here while the local is still alive.
  TOVAN_CO_TRY_VOID(co_await record_compaction_usage(agent, std::move(session_id), std::move(schedule_id), compacted));
  co_return Result<void>{};
}

conversation::MessageUsage message_usage_of(const provider::ProviderUsage& usage) {
  return ::tovan::state_machine_session::usage::message_usage_of(usage, false);
}

std::optional<reply_stream::SessionMetrics> attach_turn_usage(std::vector<conversation::Message>& messages,
                                                               const provider::ProviderUsage& usage,
                                                               const std::optional<std::string>& answer_id,
                                                               const std::string& session_id) {
  auto assistant = [](const conversation::Message& m) { return m.role == conversation::Role::Assistant; };
  // `rend()` stands for "not found yet", so a missing `answer_id` falls straight through to the
  // second search.
  auto target = messages.rend();
  if (answer_id) {
    target = std::find_if(messages.rbegin(), messages.rend(),
                          [&](const conversation::Message& m) { return assistant(m) && m.id == answer_id; });
  }
  // With assistant messages a1 and a2, the identifier a1 selects a1, while an unknown a9 or no
  // identifier selects a2, the last one.
  if (target == messages.rend()) {
    target = std::find_if(messages.rbegin(), messages.rend(), assistant);
  }
  if (target == messages.rend()) {
    return std::nullopt;
  }
  // Set before the visibility check, so a message the user never saw still carries its usage even
  // though no metrics are returned for it.
  target->metadata.usage = message_usage_of(usage);
  // An answer cut off at the output limit before any text was shown as the limit's notice.
  const bool shown_as_notice = target->metadata.user_visible && target->metadata.output_token_limit_reached;
  if (!shown_as_notice && conversation::user_visible_copy(*target).content.empty()) {
    return std::nullopt;
  }
  return reply_stream::SessionMetrics{session_id, target->id, *target->metadata.usage};
}

}  // namespace tovan::agent
