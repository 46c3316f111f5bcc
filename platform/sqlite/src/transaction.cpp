#include "tovan/sqlite/transaction.hpp"

namespace tovan::sqlite {

Result<Transaction> Transaction::begin(Connection& connection, std::string_view begin_sql) {
  auto stmt = connection.prepare(begin_sql);
  if (!stmt) {
    return std::unexpected(std::move(stmt.error()));
  }
  if (auto r = (*stmt)->execute(); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return Transaction(connection);
}

Result<void> Transaction::commit() {
  auto stmt = connection_->prepare("COMMIT");
  if (!stmt) {
    return std::unexpected(std::move(stmt.error()));
  }
  if (auto r = (*stmt)->execute(); !r) {
    return std::unexpected(std::move(r.error()));
  }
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
