/*
 * Runs queued jobs on threads started on demand, up to a bound, that end after idling. A submitted
 * job enters a queue under one mutex, and either an idle thread is woken, a new one started, or a
 * busy one takes it later. Threads share ownership of the pool's state, so it outlives the pool
 * object while one still runs. A process-wide registry lets idle threads of all pools be retired
 * together, and a service ties one pool to an execution context.
 */
#include <tovan/async/blocking_pool.hpp>
#include <tovan/async/idle_threads.hpp>

#include <boost/asio/execution_context.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tovan::async {

struct BlockingPool::State {
  std::size_t max_threads = 0;
  std::chrono::milliseconds idle_timeout{0};
  std::mutex mutex;
  std::condition_variable work;
  std::deque<std::move_only_function<void()>> queue;
  std::vector<std::thread> threads;
  // Ids of threads that have left work() but are not yet joined; submit() or shutdown() joins
  // them.
  std::vector<std::thread::id> exited;
  std::size_t live = 0;
  std::size_t idle = 0;
  // Bumped to end the threads idle at that moment.
  std::uint64_t retire_round = 0;
  bool stopping = false;
};

namespace {

// Every pool alive, so that their idle threads can be ended together.
struct LivePool {
  // Weak, so the registry keeps no pool's state alive.
  std::weak_ptr<void> state;
  void (*retire_idle)(void* state);
};
struct LivePools {
  std::mutex mutex;
  std::vector<LivePool> states;
};
LivePools& live_pools() {
  // Never freed, so it remains usable while other statics are destroyed at exit.
  static auto* const pools = new LivePools;
  return *pools;
}

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->idle_timeout = idle_timeout;
  auto& pools = live_pools();
  std::lock_guard lock(pools.mutex);
  std::erase_if(pools.states, [](const LivePool& pool) { return pool.state.expired(); });
  pools.states.push_back(LivePool{state_, [](void* erased) {
    auto& state = *static_cast<State*>(erased);
    {
      std::lock_guard lock(state.mutex);
      ++state.retire_round;
    }
    state.work.notify_all();
  }});
}

void retire_idle_blocking_threads() {
  // Strong references are gathered first, so no pool's mutex is taken while the registry's is
  // held.
  std::vector<std::pair<std::shared_ptr<void>, void (*)(void*)>> alive;
  {
    auto& pools = live_pools();
    std::lock_guard lock(pools.mutex);
    for (const auto& pool : pools.states) {
      if (auto state = pool.state.lock()) alive.emplace_back(std::move(state), pool.retire_idle);
    }
  }
  for (const auto& [state, retire_idle] : alive) retire_idle(state.get());
}

BlockingPool::~BlockingPool() { shutdown(); }

std::size_t BlockingPool::max_threads() const { return state_->max_threads; }

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->live;
}

void BlockingPool::submit(std::move_only_function<void()> job) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) {
    lock.unlock();
    // Dropping the job outside the lock: its destructor may resume no one but can
    // run arbitrary code.
    return;
  }
  state_->queue.push_back(std::move(job));
  // The new job is already counted: with 2 idle threads and 1 job waiting before it, 2 > 1 wakes
  // one; with 2 waiting, 2 > 2 fails and a thread may be started.
  if (state_->idle > state_->queue.size() - 1) {
    state_->work.notify_one();
    return;
  }
  if (state_->live < state_->max_threads) {
    // Reap threads that ended on their own before starting a new one.
    std::erase_if(state_->threads, [&](std::thread& t) {
      for (auto id : state_->exited) {
        if (t.get_id() == id) {
          // Joining under the lock cannot deadlock: an id is listed by the thread's last step that
          // needs this mutex.
          t.join();
          return true;
        }
      }
      return false;
    });
    state_->exited.clear();
    ++state_->live;
    try {
      state_->threads.emplace_back([state = state_]() { work(state); });
    } catch (...) {
      --state_->live;
      if (state_->live == 0) {
        // No thread would ever run the job: run it here rather than lose it.
        auto job_here = std::move(state_->queue.back());
        state_->queue.pop_back();
        lock.unlock();
        job_here();
        return;
      }
      // The running threads will get to the job.
    }
  }
}

void BlockingPool::shutdown() {
  std::vector<std::thread> threads;
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    threads.swap(state_->threads);
    dropped.swap(state_->queue);
    state_->work.notify_all();
  }
  // Dropped outside the lock, since destroying a job can run arbitrary code. A repeated shutdown
  // finds both containers empty.
  dropped.clear();
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      // A job may shut down its own pool; a thread cannot join itself, and its share of the state
      // lets it finish.
      t.detach();
    } else {
      t.join();
    }
  }
}

void BlockingPool::work(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  // A retirement asked for since this thread last took a job ends it once it has none.
  auto seen_round = state->retire_round;
  for (;;) {
    if (!state->queue.empty()) {
      auto job = std::move(state->queue.front());
      state->queue.pop_front();
      seen_round = state->retire_round;
      lock.unlock();
      job();
      // Destroys the job's captures before the mutex is retaken.
      job = nullptr;
      lock.lock();
      continue;
    }
    if (state->stopping || state->retire_round != seen_round) {
      break;
    }
    ++state->idle;
    bool woke = state->work.wait_for(lock, state->idle_timeout,
        [&] { return state->stopping || !state->queue.empty() || state->retire_round != seen_round; });
    --state->idle;
    // The predicate is checked once more at timeout, so a job queued just then is still taken
    // instead of being left behind.
    if (!woke) {
      break;
    }
  }
  --state->live;
  state->exited.push_back(std::this_thread::get_id());
}

namespace {

class BlockingPoolService : public boost::asio::execution_context::service {
public:
  static inline boost::asio::execution_context::id id;

  explicit BlockingPoolService(boost::asio::execution_context& context,
      std::size_t max_threads = default_max_blocking_threads)
      : service(context), pool(max_threads) {}

  BlockingPool pool;

private:
  void shutdown() override { pool.shutdown(); }
};

}  // namespace

BlockingPool& blocking_pool(boost::asio::execution_context& context) {
  return boost::asio::use_service<BlockingPoolService>(context).pool;
}

// Takes effect only before the context's first blocking_pool() call, which creates the pool with
// the default bound; false means `max_threads` was not applied.
bool install_blocking_pool(boost::asio::execution_context& context, std::size_t max_threads) {
  if (boost::asio::has_service<BlockingPoolService>(context)) {
    return false;
  }
  boost::asio::make_service<BlockingPoolService>(context, max_threads);
  return true;
}

}  // namespace tovan::async
