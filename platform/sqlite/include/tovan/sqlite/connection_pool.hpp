#pragma once
// A bounded pool of connections to one database file. Connections open on demand, up
// to a maximum; waiting callers are served in arrival order and give up after the
// acquire time-out. Idle connections are tested before they are handed out again, and
// closed after an idle time or a lifetime by an upkeep thread. All calls block, so they
// belong on a blocking worker, never on a runtime thread.

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>

#include "tovan/sqlite/connection.hpp"

namespace tovan::sqlite {

struct PoolOptions {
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

  Connection& operator*() { return *connection_; }
  Connection* operator->() { return connection_.get(); }

private:
  friend class ConnectionPool;
  struct State;
  PooledConnection(std::shared_ptr<State> pool, std::unique_ptr<Connection> c,
                   std::chrono::steady_clock::time_point opened)
      : pool_(std::move(pool)), connection_(std::move(c)), opened_(opened) {}
  std::shared_ptr<State> pool_;
  std::unique_ptr<Connection> connection_;
  std::chrono::steady_clock::time_point opened_;
};

class ConnectionPool {
public:
  ConnectionPool(std::filesystem::path path, OpenOptions open, PoolOptions options);
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  ~ConnectionPool();

  // Blocks until a connection is free (or can be opened) or the time-out passes.
  Result<PooledConnection> acquire();
  // An idle connection at once (tested as acquire tests it), or none when no connection
  // is idle or callers are waiting: never opens one and never waits.
  std::optional<PooledConnection> try_acquire();

  [[nodiscard]] const std::filesystem::path& path() const;
  [[nodiscard]] std::size_t open_connections() const;
  [[nodiscard]] std::size_t idle_connections() const;
  // Closes idle and expired connections now (the upkeep thread does this periodically).
  void run_upkeep();

private:
  std::shared_ptr<PooledConnection::State> state_;
  std::shared_ptr<void> upkeep_;  // the upkeep thread; released first
};

}  // namespace tovan::sqlite
