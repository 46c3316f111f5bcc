#include "tovan/sqlite/connection_pool.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace tovan::sqlite {

using Clock = std::chrono::steady_clock;

struct PooledConnection::State {
  std::filesystem::path path;
  OpenOptions open;
  PoolOptions options;

  struct Idle {
    std::unique_ptr<Connection> connection;
    Clock::time_point opened;
    Clock::time_point last_used;
  };

  mutable std::mutex mutex;
  std::condition_variable_any changed;
  std::deque<Idle> idle;  // most recently returned at the back
  std::size_t open_count = 0;
  // Tickets of waiting callers in arrival order; only the front one may take a slot.
  std::deque<std::uint64_t> waiters;
  std::uint64_t next_ticket = 0;
  bool opened_any = false;

  [[nodiscard]] bool expired(Clock::time_point opened, Clock::time_point now) const {
    return now - opened >= options.max_lifetime;
  }

  void give_back(std::unique_ptr<Connection> c, Clock::time_point opened) {
    std::unique_ptr<Connection> to_close;
    {
      std::lock_guard lock(mutex);
      const auto now = Clock::now();
      // A connection left inside a transaction (a bug upstream) is not reused.
      if (expired(opened, now) || c->in_transaction()) {
        to_close = std::move(c);
        --open_count;
      } else {
        idle.push_back(Idle{std::move(c), opened, now});
      }
    }
    changed.notify_all();
  }

  // An idle connection taken out to lend: closed (its slot freed) when it has outlived
  // its lifetime or fails the liveness test. Called without the lock held.
  bool still_usable(Idle& item) {
    if (!expired(item.opened, Clock::now()) && (!options.test_before_acquire || item.connection->is_alive())) {
      return true;
    }
    item.connection.reset();
    {
      std::lock_guard lock(mutex);
      --open_count;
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
      for (auto it = idle.begin(); it != idle.end();) {
        if (now - it->last_used >= options.idle_timeout || expired(it->opened, now)) {
          stale.push_back(std::move(it->connection));
          it = idle.erase(it);
          --open_count;
        } else {
          ++it;
        }
      }
    }
    if (!stale.empty()) {
      changed.notify_all();
    }
    return stale;
  }
};

PooledConnection::~PooledConnection() {
  if (connection_ && pool_) {
    pool_->give_back(std::move(connection_), opened_);
  }
}

ConnectionPool::ConnectionPool(std::filesystem::path path, OpenOptions open, PoolOptions options)
    : state_(std::make_shared<PooledConnection::State>()) {
  state_->path = std::move(path);
  state_->open = std::move(open);
  state_->options = options;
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
  auto& idle = state_->idle;
  const bool all_back = idle.size() == state_->open_count;
  while (idle.size() > 1) {
    idle.pop_front();
  }
  if (state_->options.checkpoint_wal && all_back && !idle.empty()) {
    idle.back().connection->checkpoint_wal(state_->options.kept_log_frames);
  }
  idle.clear();
}

const std::filesystem::path& ConnectionPool::path() const { return state_->path; }

std::size_t ConnectionPool::open_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->open_count;
}

std::size_t ConnectionPool::idle_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle.size();
}

void ConnectionPool::run_upkeep() { state_->take_stale(); }

Result<PooledConnection> ConnectionPool::acquire() {
  auto& s = *state_;
  const auto deadline = Clock::now() + s.options.acquire_timeout;
  for (;;) {
    std::unique_lock lock(s.mutex);
    const auto ticket = s.next_ticket++;
    s.waiters.push_back(ticket);
    const bool got = s.changed.wait_until(lock, deadline, [&] {
      return s.waiters.front() == ticket && (!s.idle.empty() || s.open_count < s.options.max_connections);
    });
    std::erase(s.waiters, ticket);
    if (!got) {
      lock.unlock();
      s.changed.notify_all();
      return fail(ErrorKind::pool_timed_out, "pool timed out while waiting for an open connection");
    }
    if (!s.idle.empty()) {
      auto item = std::move(s.idle.back());
      s.idle.pop_back();
      lock.unlock();
      s.changed.notify_all();
      if (!s.still_usable(item)) continue;  // try again with a fresh ticket; the deadline stays
      return PooledConnection(state_, std::move(item.connection), item.opened);
    }
    ++s.open_count;
    const bool first = !std::exchange(s.opened_any, true);
    lock.unlock();
    s.changed.notify_all();
    auto opened = Connection::open(s.path, s.open);
    if (!opened) {
      {
        std::lock_guard relock(s.mutex);
        --s.open_count;
        if (first) s.opened_any = false;
      }
      s.changed.notify_all();
      return std::unexpected(std::move(opened.error()));
    }
    if (first && s.options.checkpoint_wal) (*opened)->checkpoint_left_log();
    return PooledConnection(state_, std::move(*opened), Clock::now());
  }
}

std::optional<PooledConnection> ConnectionPool::try_acquire() {
  auto& s = *state_;
  PooledConnection::State::Idle item;
  {
    std::lock_guard lock(s.mutex);
    if (!s.waiters.empty() || s.idle.empty()) {
      return std::nullopt;
    }
    item = std::move(s.idle.back());
    s.idle.pop_back();
  }
  if (!s.still_usable(item)) return std::nullopt;
  return PooledConnection(state_, std::move(item.connection), item.opened);
}

}  // namespace tovan::sqlite
