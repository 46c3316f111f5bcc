#pragma once
// One SQLite connection: opened with its settings (create the file when missing, busy
// time-out, pragmas), with a cache of prepared statements. A connection is used by one
// thread at a time; the pool hands it out to one user.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tovan/sqlite/error.hpp"
#include "tovan/sqlite/statement.hpp"

struct sqlite3;

namespace tovan::sqlite {

struct OpenOptions {
  bool create_if_missing = true;
  bool read_only = false;
  std::chrono::milliseconds busy_timeout{30'000};
  // Sent in order right after opening as "PRAGMA name = value"; names and values are
  // the program's own constants, never outside input.
  std::vector<std::pair<std::string, std::string>> pragmas;
  std::size_t statement_cache_capacity = 100;
  // In WAL mode, keep the write-ahead log file when the last connection closes (it is
  // still checkpointed into the database first): deleting it frees its blocks, which
  // can hold up the end of a short-lived process for tens of milliseconds.
  bool persist_wal = false;
};

class Connection;

// What one connection can tell about the database content it sees: equal stamps from
// the same connection mean no row was changed in between, by it or by any commit of
// another connection or process (its own schema changes aside).
struct ChangeStamp {
  std::uint64_t connection = 0;  // unique per connection opened in this process
  std::int64_t data_version = 0;
  std::int64_t total_changes = 0;
  friend bool operator==(const ChangeStamp&, const ChangeStamp&) = default;
};

// A statement borrowed from a connection's cache; it goes back (reset, bindings cleared)
// when the handle is released. It must not outlive its connection.
class CachedStatement {
public:
  CachedStatement(Connection* owner, std::string key, std::unique_ptr<Statement> stmt)
      : owner_(owner), key_(std::move(key)), stmt_(std::move(stmt)) {}
  CachedStatement(CachedStatement&&) noexcept = default;
  CachedStatement& operator=(CachedStatement&&) noexcept = delete;
  ~CachedStatement();

  Statement& operator*() { return *stmt_; }
  Statement* operator->() { return stmt_.get(); }

private:
  Connection* owner_;
  std::string key_;
  std::unique_ptr<Statement> stmt_;
};

class Connection {
public:
  static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& path, const OpenOptions& options);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // A statement from the cache, prepared on first use. The SQL text must be one
  // statement; a statement text is the cache key.
  Result<CachedStatement> prepare(std::string_view sql);
  // A statement that is not cached (for texts assembled per call with many variants).
  Result<Statement> prepare_uncached(std::string_view sql);
  // Runs one or more statements that take no parameters.
  Result<void> execute_batch(std::string_view sql);

  [[nodiscard]] std::int64_t last_insert_rowid() const;
  [[nodiscard]] bool in_transaction() const;
  // A cheap round trip that tells whether the connection still works.
  [[nodiscard]] bool is_alive();
  // Read outside a transaction (inside one it fails), before the reads it stands for: a
  // commit that lands between the stamp and those reads only makes the next stamp differ.
  Result<ChangeStamp> change_stamp();
  // Copies the write-ahead log into the database, without waiting: false when another
  // connection's reader or writer is in the way (nothing is lost then; the log is simply
  // left as it is). The next writer then starts the log over from its beginning; a log of
  // more than `kept_frames` frames is emptied as well.
  bool checkpoint_wal(std::int64_t kept_frames);
  // Copies in what a log left by another process holds, without waiting, so that this
  // process's first writer can start the log over rather than append to it.
  void checkpoint_left_log();
  [[nodiscard]] std::size_t cached_statement_count() const { return cache_.size(); }
  [[nodiscard]] sqlite3* handle() const { return db_; }

private:
  friend class CachedStatement;
  Connection(sqlite3* db, std::size_t capacity);
  void give_back(std::string key, std::unique_ptr<Statement> stmt);

  sqlite3* db_;
  std::size_t capacity_;
  std::uint64_t serial_;
  // Most recently used first; the map points into the list.
  std::list<std::pair<std::string, std::unique_ptr<Statement>>> lru_;
  std::unordered_map<std::string, decltype(lru_)::iterator> cache_;
};

// An error made from the connection's last failure.
[[nodiscard]] Error last_error(sqlite3* db, int rc);

}  // namespace tovan::sqlite
