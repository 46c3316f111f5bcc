#include "tovan/sqlite/transaction.hpp"

#include "tovan/base/try.hpp"

namespace tovan::sqlite {

Result<Transaction> Transaction::begin(Connection& connection, std::string_view begin_sql) {
  TOVAN_TRY(auto stmt, connection.prepare(begin_sql));
  TOVAN_TRY_VOID((stmt)->execute());
  return Transaction(connection);
}

Result<void> Transaction::commit() {
  TOVAN_TRY(auto stmt, connection_->prepare("COMMIT"));
  TOVAN_TRY_VOID((stmt)->execute());
  connection_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (connection_ != nullptr) {
    // A failed statement may already have ended the transaction; only roll back an open one.
    if (connection_->in_transaction()) {
      (void)connection_->execute_batch("ROLLBACK");
    }
    connection_ = nullptr;
  }
}

Transaction::~Transaction() { rollback(); }

}  // namespace tovan::sqlite
