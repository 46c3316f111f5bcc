// The usage ledger: one row per provider answer, the session's current token counts and
// its running totals, written together so the ledger never falls behind the totals.

#include "transaction_steps.hpp"
#include "try.hpp"
#include "tovan/base/try.hpp"
#include "tovan/session/session_storage.hpp"
#include "tovan/sqlite/transaction.hpp"

namespace tovan::session {

namespace {

// Usage a session recorded before the ledger existed becomes one carried-forward row.
constexpr const char* carry_forward_sql = R"(
INSERT INTO usage_ledger (
    session_id, created_timestamp,
    input_tokens, output_tokens, total_tokens,
    cache_read_tokens, cache_write_tokens,
    cost, cost_source
)
SELECT s.id, strftime('%s','now'),
       MAX(COALESCE(s.accumulated_input_tokens, 0) - l.input_sum, 0),
       MAX(COALESCE(s.accumulated_output_tokens, 0) - l.output_sum, 0),
       MAX(COALESCE(s.accumulated_total_tokens, 0) - l.total_sum, 0),
       MAX(COALESCE(s.accumulated_cache_read_tokens, 0) - l.cache_read_sum, 0),
       MAX(COALESCE(s.accumulated_cache_write_tokens, 0) - l.cache_write_sum, 0),
       CASE WHEN s.accumulated_cost IS NULL OR s.accumulated_cost <= l.cost_sum THEN NULL
            ELSE s.accumulated_cost - l.cost_sum END,
       'carried_forward'
FROM sessions s,
     (SELECT COALESCE(SUM(input_tokens), 0) AS input_sum,
             COALESCE(SUM(output_tokens), 0) AS output_sum,
             COALESCE(SUM(total_tokens), 0) AS total_sum,
             COALESCE(SUM(cache_read_tokens), 0) AS cache_read_sum,
             COALESCE(SUM(cache_write_tokens), 0) AS cache_write_sum,
             COALESCE(SUM(cost), 0.0) AS cost_sum
      FROM usage_ledger WHERE session_id = ?) l
WHERE s.id = ?
  AND (COALESCE(s.accumulated_input_tokens, 0) > l.input_sum
       OR COALESCE(s.accumulated_output_tokens, 0) > l.output_sum
       OR COALESCE(s.accumulated_total_tokens, 0) > l.total_sum
       OR COALESCE(s.accumulated_cost, 0.0) > l.cost_sum + 1e-9)
)";

// The plain token columns and schedule_id are overwritten with the values of this call, while the
// accumulated ones grow by the entry's amounts, starting from zero where they were NULL. An entry
// without a cost leaves accumulated_cost alone, so a session whose cost was never known keeps
// NULL, not 0.
constexpr const char* update_sql = R"(
UPDATE sessions SET
    schedule_id = ?,
    total_tokens = ?, input_tokens = ?, output_tokens = ?,
    cache_read_tokens = ?, cache_write_tokens = ?,
    accumulated_total_tokens = COALESCE(accumulated_total_tokens, 0) + ?,
    accumulated_input_tokens = COALESCE(accumulated_input_tokens, 0) + ?,
    accumulated_output_tokens = COALESCE(accumulated_output_tokens, 0) + ?,
    accumulated_cache_read_tokens = COALESCE(accumulated_cache_read_tokens, 0) + ?,
    accumulated_cache_write_tokens = COALESCE(accumulated_cache_write_tokens, 0) + ?,
    accumulated_cost = CASE
        WHEN ? IS NULL THEN accumulated_cost
        ELSE COALESCE(accumulated_cost, 0) + ?
    END,
    updated_at = datetime('now')
WHERE id = ?
)";

// The amounts of one entry, not running totals: the carry-forward step sums these rows and
// compares the sums with the session's accumulated columns.
constexpr const char* insert_sql = R"(
INSERT INTO usage_ledger (
    session_id, created_timestamp, model,
    input_tokens, output_tokens, total_tokens,
    cache_read_tokens, cache_write_tokens,
    cost, cost_source, is_compaction
)
VALUES (?, strftime('%s','now'), ?, ?, ?, ?, ?, ?, ?, ?, ?)
)";

// In SQL a number plus NULL is NULL, so a missing count bound as it is would wipe the running
// total: 500 + NULL gives NULL, 500 + 0 stays 500.
std::int32_t or_zero(const std::optional<std::int32_t>& v) { return v.value_or(0); }

}  // namespace

// Runs the steps of add_usage_in as a transaction of its own; a caller that already holds one uses
// add_usage_in directly.
Result<void> SessionStorage::add_usage(std::string_view session_id, const std::optional<std::string>& schedule_id,
                                       const conversation::Usage& current, const std::optional<std::string>& model,
                                       const UsageEntry& usage) {
  TOVAN_TRY(auto* pool, this->pool(), detail::lift);
  TOVAN_TRY(auto conn, pool->acquire_writer(), detail::lift);
  // IMMEDIATE takes SQLite's write lock at the start, so no other writer can change the totals or
  // the ledger between the carry-forward comparison and the commit.
  TOVAN_TRY(auto tx, sqlite::Transaction::begin(*conn, "BEGIN IMMEDIATE"), detail::lift);
  TOVAN_TRY_VOID(detail::add_usage_in(*conn, session_id, schedule_id, current, model, usage), detail::lift);
  TOVAN_TRY_VOID(tx.commit(), detail::lift);
  return {};
}

// The order of the three statements matters. With 100 accumulated input tokens, an empty ledger
// and a new entry of 20, the first adds a row of 100, the second raises the total to 120 and the
// third adds the row of 20, so both sides stand at 120. Were the total raised first, the carried
// row would already hold 120 and the ledger would end at 140. The caller must hold a transaction,
// or a failure midway would leave the two sides apart.
Result<void> detail::add_usage_in(sqlite::Connection& conn, std::string_view session_id,
                                  const std::optional<std::string>& schedule_id, const conversation::Usage& current,
                                  const std::optional<std::string>& model, const UsageEntry& usage) {
  {
    // Adds no row when the ledger already covers the totals. The cost comparison allows 1e-9 of
    // slack, so rounding in the floating-point sum does not produce a row by itself. The id is
    // bound twice, once for the ledger sums and once for the session row.
    TOVAN_TRY(auto stmt, conn.prepare(carry_forward_sql), detail::lift);
    TOVAN_TRY_VOID(stmt->bind_all(session_id, session_id), detail::lift);
    TOVAN_TRY_VOID(stmt->execute(), detail::lift);
  }
  {
    TOVAN_TRY(auto stmt, conn.prepare(update_sql), detail::lift);
    // Values follow the placeholders of update_sql, where the total comes before input and output;
    // insert_sql has it after them. The cost is bound twice, for the NULL test and for the
    // addition.
    TOVAN_TRY_VOID(stmt->bind_all(schedule_id, current.total_tokens, current.input_tokens, current.output_tokens,
                            current.cache_read_input_tokens, current.cache_write_input_tokens,
                            or_zero(usage.total_tokens), or_zero(usage.input_tokens), or_zero(usage.output_tokens),
                            or_zero(usage.cache_read_tokens), or_zero(usage.cache_write_tokens), usage.cost,
                            usage.cost, session_id), detail::lift);
    TOVAN_TRY_VOID(stmt->execute(), detail::lift);
  }
  {
    TOVAN_TRY(auto stmt, conn.prepare(insert_sql), detail::lift);
    // Missing counts are bound as they are, without or_zero, so the row keeps unknown apart from
    // zero. The ledger sums are unaffected, since SUM skips NULL.
    TOVAN_TRY_VOID(stmt->bind_all(session_id, model, usage.input_tokens, usage.output_tokens, usage.total_tokens,
                            usage.cache_read_tokens, usage.cache_write_tokens, usage.cost, usage.cost_source,
                            std::int64_t{usage.is_compaction ? 1 : 0}), detail::lift);
    TOVAN_TRY_VOID(stmt->execute(), detail::lift);
  }
  return {};
}

}  // namespace tovan::session
