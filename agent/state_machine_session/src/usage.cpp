/*
 * Turns the usage of a model call into the forms kept on a message, in the ledger and on the
 * session, and sums counts over several calls. The ledger entry is built from the message form, so
 * both carry the same counts and cost. The conversions are plain functions; record_usage and
 * refresh_context_tokens are coroutines that write to the store, the first for one call, the
 * second for a fresh count of a whole conversation. An absent count means unknown and is kept
 * distinct from zero.
 */
#include "tovan/state_machine_session/usage.hpp"

#include <algorithm>
#include <limits>
#include <thread>

#include <tovan/async/lane.hpp>
#include <tovan/canonical_cost/canonical_cost.hpp>
#include <tovan/context_mgmt/compaction.hpp>
#include "tovan/base/try.hpp"

namespace tovan::state_machine_session::usage {

namespace {

using tovan::conversation::Usage;
using conversation::saturating_add;
using Count = std::optional<std::int32_t>;

// No value plus 5 gives 5, 5 plus no value stays 5, and two absent counts stay absent. Sums clamp
// at the int32 limit instead of wrapping.
Count add_count(Count total, Count item) {
  if (!total) {
    return item;
  }
  return saturating_add(*total, item.value_or(0));
}

}  // namespace

// Changes usage in place, so it has to run before the conversions below, which copy cost and cost
// source as they stand.
void price(state_machine::ModelCallUsage& usage, std::optional<std::string_view> provider_name) {
  canonical_cost::apply_cost(usage, provider_name);
}

tovan::conversation::MessageUsage message_usage_of(const state_machine::ModelCallUsage& usage, bool is_compaction) {
  tovan::conversation::MessageUsage m;
  m.input_tokens = usage.usage.input_tokens;
  m.output_tokens = usage.usage.output_tokens;
  m.total_tokens = usage.usage.total_tokens;
  m.cache_read_tokens = usage.usage.cache_read_input_tokens;
  m.cache_write_tokens = usage.usage.cache_write_input_tokens;
  m.cost = usage.cost;
  // An unset source stays unset; a set one other than ProviderReported becomes Estimated.
  if (usage.cost_source) {
    m.cost_source = *usage.cost_source == provider::UsageCostSource::ProviderReported
                        ? tovan::conversation::CostSource::ProviderReported
                        : tovan::conversation::CostSource::Estimated;
  }
  if (usage.timing) {
    m.elapsed_ms = usage.timing->elapsed_ms;
    m.time_to_first_token_ms = usage.timing->time_to_first_token_ms;
  }
  m.is_compaction = is_compaction;
  return m;
}

// Goes through message_usage_of to keep one mapping of the counts. The timings it fills in are not
// carried into the entry, and the cost source becomes text.
tovan::session::UsageEntry ledger_entry_of(const state_machine::ModelCallUsage& usage, bool is_compaction) {
  const tovan::conversation::MessageUsage m = message_usage_of(usage, is_compaction);
  tovan::session::UsageEntry entry;
  entry.input_tokens = m.input_tokens;
  entry.output_tokens = m.output_tokens;
  entry.total_tokens = m.total_tokens;
  entry.cache_read_tokens = m.cache_read_tokens;
  entry.cache_write_tokens = m.cache_write_tokens;
  entry.cost = m.cost;
  if (m.cost_source) {
    entry.cost_source =
        *m.cost_source == tovan::conversation::CostSource::ProviderReported ? "provider_reported" : "estimated";
  }
  entry.is_compaction = is_compaction;
  return entry;
}

Usage add_usage(const Usage& total, const Usage& item) {
  Usage out;
  out.input_tokens = add_count(total.input_tokens, item.input_tokens);
  out.output_tokens = add_count(total.output_tokens, item.output_tokens);
  out.cache_read_input_tokens = add_count(total.cache_read_input_tokens, item.cache_read_input_tokens);
  out.cache_write_input_tokens = add_count(total.cache_write_input_tokens, item.cache_write_input_tokens);
  // Totals that were given win over derived ones. With neither side giving one, 10 input and 5
  // output derive 15; a lone input or output count becomes the total by itself.
  if (total.total_tokens || item.total_tokens) {
    out.total_tokens = add_count(total.total_tokens, item.total_tokens);
  } else if (out.input_tokens && out.output_tokens) {
    out.total_tokens = saturating_add(*out.input_tokens, *out.output_tokens);
  } else if (out.input_tokens) {
    out.total_tokens = out.input_tokens;
  } else {
    out.total_tokens = out.output_tokens;
  }
  return out;
}

tovan::session::UsageRecord usage_record_of(const tovan::session_record::Session& session, const state_machine::ModelCallUsage& usage,
                                            bool is_compaction) {
  tovan::session::UsageRecord record;
  record.session_id = session.id;
  record.schedule_id = session.schedule_id;
  record.current = usage.usage;
  // An empty model name leaves the record's model unset rather than storing an empty string.
  if (!usage.model.empty()) {
    record.model = usage.model;
  }
  record.entry = ledger_entry_of(usage, is_compaction);
  return record;
}

async::Task<Result<void>> record_usage(const tovan::session::SessionManager& store,
                                       const tovan::session_record::Session& session, state_machine::ModelCallUsage usage,
                                       bool is_compaction) {
  tovan::session::UsageRecord record = usage_record_of(session, usage, is_compaction);
  auto adding = store.add_usage(std::move(record.session_id), std::move(record.schedule_id), record.current,
                                std::move(record.model), std::move(record.entry));
  auto added = co_await std::move(adding);
  if (!added) {
    co_return std::unexpected(tovan::session::to_error(added.error()));
  }
  co_return Result<void>();
}

// The lane is static, so all calls share its threads. hardware_concurrency may return 0 when the
// number is unknown, hence the lower bound of one.
async::Task<Result<void>> refresh_context_tokens(const tovan::session::SessionManager& store,
                                                 const tovan::session_record::Session& session,
                                                 std::vector<conversation::Message> messages) {
  // Counting tokens is CPU work over the whole conversation; keep it off the runtime, on
  // no more threads than there are processors however many turns count at once.
  static async::Lane counters(std::max(1u, std::thread::hardware_concurrency()));
  // The closure owns the messages, so the count does not depend on the caller's data while it runs
  // elsewhere.
  auto count = [m = std::move(messages)] { return context_mgmt::count_message_tokens(m); };
  auto counting = counters.run(std::move(count));
  Result<std::int32_t> counted = co_await std::move(counting);
  TOVAN_CO_TRY_VOID(counted);
  // Only input and total are set, to the same number. The remaining counts stay empty because they
  // described an earlier call, not the recounted conversation.
  Usage current;
  current.input_tokens = *counted;
  current.total_tokens = *counted;
  auto update = store.update_session(session.id).usage(current);
  auto applying = std::move(update).apply();
  auto applied = co_await std::move(applying);
  if (!applied) {
    co_return std::unexpected(tovan::session::to_error(applied.error()));
  }
  co_return Result<void>();
}

}  // namespace tovan::state_machine_session::usage
