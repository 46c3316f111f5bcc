#include "tovan/sqlite/connection_pool.hpp"

#include <sqlite3.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "tovan/base/try.hpp"

namespace tovan::sqlite {

using Clock = std::chrono::steady_clock;
// An idle connection is tested before it is lent once it sat idle this long.
constexpr auto kTestAfterIdle = std::chrono::seconds(1);

struct PooledConnection::State {
  std::filesystem::path path;
  OpenOptions open;
  PoolOptions options;

  struct Idle {
    std::unique_ptr<Connection> connection;
    Clock::time_point opened;
    Clock::time_point last_used;
  };

  // The readers, or the one writer: each with its own connections and queue.
  struct Slot {
    std::size_t max = 0;
    std::deque<Idle> idle;  // most recently returned at the back
    std::size_t open_count = 0;
    // Tickets of waiting callers in arrival order; only the front one may take a slot.
    std::deque<std::uint64_t> waiters;
  };

  mutable std::mutex mutex;
  std::condition_variable_any changed;
  Slot readers;
  Slot writer;
  std::uint64_t next_ticket = 0;
  bool opened_any = false;
  // The open write batch: its thread is lent its connection.
  Connection* batch = nullptr;
  std::thread::id batch_thread;

  Slot& slot(bool is_writer) { return is_writer ? writer : readers; }

  // The writes of a batch read what the batch wrote before them, so on its thread every
  // connection asked for is the batch's.
  Connection* batch_of_this_thread() {
    std::lock_guard lock(mutex);
    return batch != nullptr && batch_thread == std::this_thread::get_id() ? batch : nullptr;
  }

  [[nodiscard]] bool expired(Clock::time_point opened, Clock::time_point now) const {
    return now - opened >= options.max_lifetime;
  }

  void give_back(std::unique_ptr<Connection> c, Clock::time_point opened, bool is_writer) {
    std::unique_ptr<Connection> to_close;
    {
      std::lock_guard lock(mutex);
      auto& s = slot(is_writer);
      const auto now = Clock::now();
      // A connection left inside a transaction (a bug upstream) is not reused.
      if (expired(opened, now) || c->in_transaction()) {
        to_close = std::move(c);
        --s.open_count;
      } else {
        s.idle.push_back(Idle{std::move(c), opened, now});
      }
    }
    changed.notify_all();
  }

  // An idle connection taken out to lend: closed (its slot freed) when it has outlived
  // its lifetime or fails the liveness test. One given back a moment ago has just run its statements:
  // a busy store lends each connection many times a second, and the test is one more.
  // Called without the lock held.
  bool still_usable(Idle& item, bool is_writer) {
    const auto now = Clock::now();
    const bool fresh = now - item.last_used < kTestAfterIdle;
    if (!expired(item.opened, now) && (!options.test_before_acquire || fresh || item.connection->is_alive())) {
      return true;
    }
    item.connection.reset();
    {
      std::lock_guard lock(mutex);
      --slot(is_writer).open_count;
    }
    changed.notify_all();
    return false;
  }

  // Takes out what the upkeep should close; closing happens outside the lock.
  std::vector<std::unique_ptr<Connection>> take_stale() {
    std::vector<std::unique_ptr<Connection>> stale;
    {
      std::lock_guard lock(mutex);
      const auto now = Clock::now();
      for (Slot* s : {&readers, &writer}) {
        for (auto it = s->idle.begin(); it != s->idle.end();) {
          if (now - it->last_used >= options.idle_timeout || expired(it->opened, now)) {
            stale.push_back(std::move(it->connection));
            it = s->idle.erase(it);
            --s->open_count;
          } else {
            ++it;
          }
        }
      }
    }
    if (!stale.empty()) {
      changed.notify_all();
    }
    return stale;
  }

  Result<PooledConnection> acquire(const std::shared_ptr<State>& self, bool is_writer) {
    const auto deadline = Clock::now() + options.acquire_timeout;
    for (;;) {
      std::unique_lock lock(mutex);
      auto& s = slot(is_writer);
      const auto ticket = next_ticket++;
      s.waiters.push_back(ticket);
      const bool got = changed.wait_until(lock, deadline, [&] {
        return s.waiters.front() == ticket && (!s.idle.empty() || s.open_count < s.max);
      });
      std::erase(s.waiters, ticket);
      if (!got) {
        lock.unlock();
        changed.notify_all();
        return fail(ErrorKind::pool_timed_out, "pool timed out while waiting for an open connection");
      }
      if (!s.idle.empty()) {
        auto item = std::move(s.idle.back());
        s.idle.pop_back();
        lock.unlock();
        changed.notify_all();
        if (!still_usable(item, is_writer)) continue;  // try again with a fresh ticket; the deadline stays
        return PooledConnection(self, std::move(item.connection), item.opened, is_writer);
      }
      ++s.open_count;
      const bool first = !std::exchange(opened_any, true);
      lock.unlock();
      changed.notify_all();
      auto opened = Connection::open(path, open);
      if (!opened) {
        {
          std::lock_guard relock(mutex);
          --s.open_count;
          if (first) opened_any = false;
        }
        changed.notify_all();
        return std::unexpected(std::move(opened.error()));
      }
      if (first && options.checkpoint_wal) (*opened)->checkpoint_left_log();
      return PooledConnection(self, std::move(*opened), Clock::now(), is_writer);
    }
  }
};

PooledConnection::~PooledConnection() {
  if (connection_ && pool_) {
    pool_->give_back(std::move(connection_), opened_, writer_);
  }
}

ConnectionPool::ConnectionPool(std::filesystem::path path, OpenOptions open, PoolOptions options)
    : state_(std::make_shared<PooledConnection::State>()) {
  state_->path = std::move(path);
  state_->open = std::move(open);
  state_->options = options;
  state_->readers.max = options.max_connections;
  state_->writer.max = 1;
  if (options.run_upkeep) {
    auto period = std::min(options.idle_timeout, options.max_lifetime);
    std::weak_ptr<PooledConnection::State> weak = state_;
    upkeep_ = std::make_shared<std::jthread>([weak, period](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      while (!stop.stop_requested()) {
        cv.wait_for(lock, stop, period, [] { return false; });
        if (stop.stop_requested()) {
          break;
        }
        if (auto s = weak.lock()) {
          s->take_stale();
        }
      }
    });
  }
}

ConnectionPool::~ConnectionPool() {
  upkeep_.reset();  // stops and joins the upkeep thread
  std::lock_guard lock(state_->mutex);
  auto& readers = state_->readers;
  auto& writer = state_->writer;
  const bool all_back = readers.idle.size() == readers.open_count && writer.idle.size() == writer.open_count;
  // The log is copied in over the last connection left open.
  for (auto* s : {&readers, &writer}) {
    while (s->idle.size() > 1) s->idle.pop_front();
  }
  if (!writer.idle.empty() && !readers.idle.empty()) readers.idle.clear();
  auto& last = writer.idle.empty() ? readers.idle : writer.idle;
  if (state_->options.checkpoint_wal && all_back && !last.empty()) {
    last.back().connection->checkpoint_wal(state_->options.kept_log_frames);
  }
  readers.idle.clear();
  writer.idle.clear();
}

const std::filesystem::path& ConnectionPool::path() const { return state_->path; }

std::size_t ConnectionPool::open_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->readers.open_count + state_->writer.open_count;
}

std::size_t ConnectionPool::idle_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->readers.idle.size() + state_->writer.idle.size();
}

std::size_t ConnectionPool::max_readers() const { return state_->readers.max; }

void ConnectionPool::run_upkeep() { state_->take_stale(); }

std::size_t ConnectionPool::release_idle_memory() {
  // Counted per connection: the library keeps no process-wide statistics.
  auto cache_used = [](sqlite3* db) {
    int current = 0;
    int highest = 0;
    return sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0) == SQLITE_OK && current > 0
               ? static_cast<std::size_t>(current)
               : std::size_t{0};
  };
  std::size_t freed = 0;
  // Idle connections are lent by no one: their caches are freed under the lock alone.
  std::lock_guard lock(state_->mutex);
  for (auto* s : {&state_->readers, &state_->writer}) {
    for (auto& idle : s->idle) {
      sqlite3* db = idle.connection->handle();
      const std::size_t before = cache_used(db);
      (void)sqlite3_db_release_memory(db);
      const std::size_t after = cache_used(db);
      if (before > after) freed += before - after;
    }
  }
  return freed;
}

std::size_t ConnectionPool::close_idle_readers() {
  std::deque<PooledConnection::State::Idle> closing;
  {
    std::lock_guard lock(state_->mutex);
    closing.swap(state_->readers.idle);
    state_->readers.open_count -= closing.size();
  }
  // A slot freed: a waiter may open a reader of its own.
  state_->changed.notify_all();
  return closing.size();
}

Result<PooledConnection> ConnectionPool::acquire() {
  if (auto* batch = state_->batch_of_this_thread()) return PooledConnection(batch);
  return state_->acquire(state_, false);
}

Result<PooledConnection> ConnectionPool::acquire_writer() {
  if (auto* batch = state_->batch_of_this_thread()) return PooledConnection(batch);
  return state_->acquire(state_, true);
}

Result<WriteBatch> ConnectionPool::begin_write_batch() {
  TOVAN_TRY(auto writer, acquire_writer());
  if (writer.borrowed_ != nullptr) return fail(ErrorKind::database, "a write batch is already open on this thread");
  TOVAN_TRY(auto tx, Transaction::begin(*writer, "BEGIN IMMEDIATE"));
  {
    std::lock_guard lock(state_->mutex);
    state_->batch = &*writer;
    state_->batch_thread = std::this_thread::get_id();
  }
  return WriteBatch(state_, std::move(writer), std::move(tx));
}

std::optional<PooledConnection> ConnectionPool::try_acquire() {
  auto& s = *state_;
  PooledConnection::State::Idle item;
  {
    std::lock_guard lock(s.mutex);
    if (!s.readers.waiters.empty() || s.readers.idle.empty()) {
      return std::nullopt;
    }
    item = std::move(s.readers.idle.back());
    s.readers.idle.pop_back();
  }
  if (!s.still_usable(item, false)) return std::nullopt;
  return PooledConnection(state_, std::move(item.connection), item.opened, false);
}

WriteBatch::WriteBatch(std::shared_ptr<PooledConnection::State> pool, PooledConnection writer, Transaction tx)
    : pool_(std::move(pool)), writer_(std::move(writer)), tx_(std::move(tx)) {}

WriteBatch::~WriteBatch() {
  if (pool_) end();
}

bool WriteBatch::open() const { return tx_.has_value() && writer_.connection_->in_transaction(); }

void WriteBatch::end() {
  {
    std::lock_guard lock(pool_->mutex);
    pool_->batch = nullptr;
  }
  tx_.reset();  // rolls back what was not committed
}

Result<void> WriteBatch::commit() {
  if (!open()) {
    end();
    return fail(ErrorKind::database, "the write batch's transaction was rolled back");
  }
  auto done = tx_->commit();
  end();
  return done;
}

}  // namespace tovan::sqlite
