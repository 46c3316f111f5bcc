// Several of the store's writes in one commit.

#include "tovan/session/session_writes.hpp"

#include "transaction_steps.hpp"
#include "try.hpp"
#include "tovan/base/try.hpp"
#include "tovan/sqlite/transaction.hpp"

namespace tovan::session {

namespace {

Result<void> run_statement(sqlite::Connection& conn, std::string_view sql) {
  TOVAN_TRY(auto stmt, conn.prepare(sql), detail::lift);
  TOVAN_TRY_VOID(stmt->execute(), detail::lift);
  return {};
}

Result<void> write_in(sqlite::Connection& conn, MessageTallies& tallies, const SessionWrite& write) {
  if (const auto* append = std::get_if<MessageAppend>(&write.change)) {
    return detail::add_message_in(conn, tallies, append->session_id, append->message);
  }
  if (const auto* usage = std::get_if<UsageRecord>(&write.change)) {
    return detail::add_usage_in(conn, usage->session_id, usage->schedule_id, usage->current, usage->model,
                                usage->entry);
  }
  return detail::apply_update_in(conn, std::get<SessionUpdate>(write.change));
}

}  // namespace

Result<void> SessionStorage::write_together(const std::vector<SessionWrite>& writes) {
  if (writes.empty()) {
    return {};
  }
  TOVAN_TRY(auto* pool, this->pool(), detail::lift);
  TOVAN_TRY(auto conn, pool->acquire_writer(), detail::lift);
  TOVAN_TRY(auto tx, sqlite::Transaction::begin(*conn, "BEGIN IMMEDIATE"), detail::lift);
  for (const auto& write : writes) {
    TOVAN_TRY_VOID(run_statement(*conn, "SAVEPOINT session_write"), detail::lift);
    auto written = write_in(*conn, message_tallies_, write);
    if (!written) {
      // The failed write leaves nothing; those before it stay, as they would have had
      // each been committed on its own. Its error is the answer whatever the commit says.
      if (run_statement(*conn, "ROLLBACK TO session_write") && run_statement(*conn, "RELEASE session_write")) {
        (void)tx.commit();
      }
      return written;
    }
    TOVAN_TRY_VOID(run_statement(*conn, "RELEASE session_write"), detail::lift);
  }
  TOVAN_TRY_VOID(tx.commit(), detail::lift);
  return {};
}

}  // namespace tovan::session
