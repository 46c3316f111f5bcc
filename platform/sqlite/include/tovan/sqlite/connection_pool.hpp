#pragma once
// A bounded pool of connections to one database file. Connections open on demand, up
// to a maximum; waiting callers are served in arrival order and give up after the
// acquire time-out. Connections idle for a second or more are tested before they are
// lent again, and closed after an idle time or a lifetime by an upkeep thread. All calls
// block, so they belong on a blocking worker, never on a runtime thread.
//
// Beside the readers stands one writer connection with a queue of its own: writers wait
// for the writer, never for a reader's slot, so readers (which in WAL mode never wait
// for the write lock) are served while a writer waits on another process's lock.

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>

#include "tovan/sqlite/connection.hpp"
#include "tovan/sqlite/transaction.hpp"

namespace tovan::sqlite {

struct PoolOptions {
  // The readers; the writer comes on top.
  std::size_t max_connections = 10;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::milliseconds idle_timeout{10 * 60'000};
  std::chrono::milliseconds max_lifetime{30 * 60'000};
  bool test_before_acquire = true;
  bool run_upkeep = true;
  // The write-ahead log is copied into the database when the pool closes with every
  // connection back, so the database file alone holds every commit. A log of at most
  // `kept_log_frames` frames stays in place and the pool's first connection of the next
  // process copies it in once more, so that process's first writer starts the log over
  // inside the file's existing blocks: appending to a freshly emptied log makes each
  // commit's sync also commit the file's growth, and emptying it frees blocks, which on a
  // discarding file system holds up the end of the process. A larger log is emptied, so
  // that no process reads much of it back.
  bool checkpoint_wal = false;
  std::int64_t kept_log_frames = 256;
};

class ConnectionPool;

// A connection on loan; it returns to the pool when released.
class PooledConnection {
public:
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) noexcept = default;
  ~PooledConnection();

  Connection& operator*() { return *get(); }
  Connection* operator->() { return get(); }

private:
  friend class ConnectionPool;
  friend class WriteBatch;
  struct State;
  PooledConnection(std::shared_ptr<State> pool, std::unique_ptr<Connection> c,
                   std::chrono::steady_clock::time_point opened, bool writer)
      : pool_(std::move(pool)), connection_(std::move(c)), opened_(opened), writer_(writer) {}
  // The connection of an open write batch, lent on the batch's own thread.
  explicit PooledConnection(Connection* batch) : borrowed_(batch) {}
  Connection* get() { return borrowed_ != nullptr ? borrowed_ : connection_.get(); }
  std::shared_ptr<State> pool_;
  std::unique_ptr<Connection> connection_;
  Connection* borrowed_ = nullptr;
  std::chrono::steady_clock::time_point opened_;
  bool writer_ = false;
};

// One transaction on the writer that the writes run on the thread that began it share:
// while it is open, acquire_writer() on that thread lends its connection, and each
// transaction begun there is a savepoint inside it. One commit, one disk sync, stands
// for all of them. Dropped uncommitted, it rolls back.
class WriteBatch {
public:
  WriteBatch(WriteBatch&&) noexcept = default;
  WriteBatch& operator=(WriteBatch&&) = delete;
  ~WriteBatch();

  // The transaction still stands: a failed statement can end it (SQLite rolls back the
  // whole transaction on a full disk or an I/O error), and every write in it is lost.
  [[nodiscard]] bool open() const;
  Result<void> commit();

private:
  friend class ConnectionPool;
  WriteBatch(std::shared_ptr<PooledConnection::State> pool, PooledConnection writer, Transaction tx);
  void end();
  std::shared_ptr<PooledConnection::State> pool_;
  PooledConnection writer_;
  std::optional<Transaction> tx_;
};

class ConnectionPool {
public:
  ConnectionPool(std::filesystem::path path, OpenOptions open, PoolOptions options);
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  ~ConnectionPool();

  // A reader: blocks until one is free (or can be opened) or the time-out passes. On the
  // thread of an open write batch, the batch's connection at once (so is the writer).
  Result<PooledConnection> acquire();
  // The writer, as acquire() waits for a reader.
  Result<PooledConnection> acquire_writer();
  // Takes the writer and begins its transaction ("BEGIN IMMEDIATE", so it waits here
  // for another process's write lock, through the busy time-out).
  Result<WriteBatch> begin_write_batch();
  // An idle reader at once (tested as acquire tests it), or none when no reader is idle
  // or callers are waiting: never opens one and never waits.
  std::optional<PooledConnection> try_acquire();

  [[nodiscard]] const std::filesystem::path& path() const;
  // Readers and the writer together.
  [[nodiscard]] std::size_t open_connections() const;
  [[nodiscard]] std::size_t idle_connections() const;
  [[nodiscard]] std::size_t max_readers() const;
  // Closes idle and expired connections now (the upkeep thread does this periodically).
  void run_upkeep();
  // Empties the page caches of the idle connections (they stay open); the bytes freed.
  std::size_t release_idle_memory();
  // Closes the idle readers now, with their prepared statements and schema; the writer
  // stays open, so the database's write-ahead log is not emptied. A later acquire opens a
  // reader again. The number closed.
  std::size_t close_idle_readers();

private:
  std::shared_ptr<PooledConnection::State> state_;
  std::shared_ptr<void> upkeep_;  // the upkeep thread; released first
};

}  // namespace tovan::sqlite
