/*
 * Rolls a transaction back on destruction unless commit succeeded. On a connection already in a
 * transaction it becomes a savepoint, and commit and rollback act on that alone.
 */
#include "tovan/sqlite/transaction.hpp"

#include "tovan/base/try.hpp"

namespace tovan::sqlite {

namespace {
// Nested levels can share the name, since SQLite resolves it to the innermost open savepoint.
constexpr std::string_view savepoint = "SAVEPOINT nested_transaction";
constexpr std::string_view release = "RELEASE nested_transaction";
}  // namespace

Result<Transaction> Transaction::begin(Connection& connection, std::string_view begin_sql) {
  const bool nested = connection.in_transaction();
  TOVAN_TRY(auto stmt, connection.prepare(nested ? savepoint : begin_sql));
  TOVAN_TRY_VOID((stmt)->execute());
  return Transaction(connection, nested);
}

Result<void> Transaction::commit() {
  TOVAN_TRY(auto stmt, connection_->prepare(nested_ ? release : "COMMIT"));
  TOVAN_TRY_VOID((stmt)->execute());
  // Disarms the destructor; an early return above keeps the pointer, so a failed commit is still
  // rolled back.
  connection_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (connection_ != nullptr) {
    // A failed statement may already have ended the transaction; only roll back an open one.
    if (connection_->in_transaction()) {
      (void)connection_->execute_batch(nested_ ? "ROLLBACK TO nested_transaction; RELEASE nested_transaction"
                                               : "ROLLBACK");
    }
    connection_ = nullptr;
  }
}

Transaction::~Transaction() { rollback(); }

}  // namespace tovan::sqlite
