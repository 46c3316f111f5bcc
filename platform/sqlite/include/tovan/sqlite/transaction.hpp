#pragma once
// A transaction on one connection: begun with a chosen statement ("BEGIN IMMEDIATE" for
// writers, so the write lock is taken up front; "BEGIN" for a read snapshot), committed
// explicitly, rolled back when dropped without a commit. Begun on a connection that is
// inside a transaction already (a write batch), it is a savepoint of that one.

#include <string_view>

#include "tovan/sqlite/connection.hpp"

namespace tovan::sqlite {

class Transaction {
public:
  static Result<Transaction> begin(Connection& connection, std::string_view begin_sql = "BEGIN IMMEDIATE");
  Transaction(Transaction&& other) noexcept : connection_(other.connection_), nested_(other.nested_) {
    other.connection_ = nullptr;
  }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  [[nodiscard]] Connection& connection() { return *connection_; }
  Result<void> commit();
  // Rolls back now; a no-op after commit.
  void rollback();

private:
  Transaction(Connection& connection, bool nested) : connection_(&connection), nested_(nested) {}
  Connection* connection_;
  bool nested_;
};

}  // namespace tovan::sqlite
