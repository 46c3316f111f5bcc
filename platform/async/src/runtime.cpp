#include <tovan/async/runtime.hpp>

#include "task_registry.hpp"
#include "worker_roster.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace asio = boost::asio;

namespace tovan::async {

namespace {

std::size_t worker_count_for(const RuntimeOptions& options) {
  if (options.worker_threads != 0) {
    return options.worker_threads;
  }
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime(RuntimeOptions options) : context_(static_cast<int>(worker_count_for(options))) {
  install_blocking_pool(context_, options.max_blocking_threads);
  asio::make_service<detail::WorkerRoster>(context_);
  work_.emplace(context_.get_executor());
  const std::size_t most = worker_count_for(options);
  const std::size_t first = options.initial_workers == 0 ? most : std::min(options.initial_workers, most);
  workers_.reserve(most);
  try {
    for (std::size_t i = 0; i < first; ++i) {
      start_worker();
    }
    if (first < most) {
      load_watch_.emplace([this, most](std::stop_token stop) { watch_load(stop, most); });
    }
  } catch (...) {
    // Threads already started must not be left running (or unjoined).
    work_.reset();
    context_.stop();
    for (auto& worker : workers_) {
      worker.join();
    }
    throw;
  }
}

void Runtime::start_worker() {
  std::lock_guard lock(workers_mutex_);
  workers_.emplace_back([this]() {
    // A task's exception never reaches here (spawn catches it); this loop only
    // guards against a handler outside any task throwing.
    for (;;) {
      try {
        context_.run();
        {
          std::lock_guard lock(drained_mutex_);
          drained_ = true;
        }
        drained_cv_.notify_all();
        return;
      } catch (...) {
        report_task_failure("runtime worker", std::current_exception());
      }
    }
  });
  ++asio::use_service<detail::WorkerRoster>(context_).started;
}

void Runtime::watch_load(std::stop_token stop, std::size_t most) {
  using namespace std::chrono_literals;
  // A probe that no worker takes up within `late`, twice in a row, finds them all busy
  // (once may be the system being slow to wake one). An idle program is probed ever more
  // rarely, a busy one again soon after each worker it was given.
  constexpr auto first_probe = 10ms;
  constexpr auto rarest_probe = 1s;
  constexpr auto late = 5ms;
  struct Probe {
    std::mutex mutex;
    std::condition_variable_any ran_cv;
    bool ran = false;
  };
  std::mutex mutex;
  std::condition_variable_any wake;
  auto period = std::chrono::steady_clock::duration(first_probe);
  int late_in_a_row = 0;
  while (!stop.stop_requested() && worker_count() < most) {
    if (late_in_a_row == 0) {
      std::unique_lock lock(mutex);
      wake.wait_for(lock, stop, period, [] { return false; });
    }
    if (stop.stop_requested()) return;
    auto probe = std::make_shared<Probe>();
    asio::post(context_, [probe] {
      {
        std::lock_guard lock(probe->mutex);
        probe->ran = true;
      }
      probe->ran_cv.notify_all();
    });
    bool taken = false;
    {
      std::unique_lock lock(probe->mutex);
      taken = probe->ran_cv.wait_for(lock, stop, late, [&] { return probe->ran; });
    }
    if (stop.stop_requested()) return;
    if (taken) {
      late_in_a_row = 0;
      period = std::min<std::chrono::steady_clock::duration>(period * 2, rarest_probe);
    } else if (++late_in_a_row == 2) {
      late_in_a_row = 0;
      start_worker();
      period = first_probe;
    }
  }
}

std::size_t Runtime::worker_count() {
  std::lock_guard lock(workers_mutex_);
  return workers_.size();
}

Result<std::unique_ptr<Runtime>> Runtime::create(RuntimeOptions options) {
  try {
    return std::make_unique<Runtime>(options);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Runtime::~Runtime() { shutdown(); }

Executor Runtime::executor() { return context_.get_executor(); }

std::size_t Runtime::task_count() { return asio::use_service<detail::TaskRegistry>(context_).size(); }

ShutdownReport Runtime::shutdown(std::chrono::milliseconds grace) {
  if (report_) {
    return *report_;
  }
  ShutdownReport report;
  auto& registry = asio::use_service<detail::TaskRegistry>(context_);
  registry.cancel_all(asio::cancellation_type::total);
  if (!registry.wait_empty(std::chrono::steady_clock::now() + grace)) {
    report.cancelled_terminally = registry.size();
    registry.cancel_all(asio::cancellation_type::terminal);
    registry.wait_empty(std::chrono::steady_clock::now() + grace);
    report.abandoned = registry.size();
  }
  // No worker starts from here on: the ones to join are those started.
  load_watch_.reset();
  work_.reset();
  // A thread outside the runtime that is completing a waiter (posting to the context,
  // then dropping its tracked executor) keeps the workers running until it lets go; the
  // context must not be destroyed under it. Work of abandoned frames never drains, so
  // then (and after the grace) the context is stopped outright.
  const auto drain = report.abandoned == 0 ? grace : std::chrono::milliseconds(0);
  const auto drained_by = std::chrono::steady_clock::now() + drain;
  {
    // A worker's run() returns once the context has no work left.
    std::unique_lock lock(drained_mutex_);
    drained_cv_.wait_until(lock, drained_by, [this] { return drained_ || context_.stopped(); });
  }
  context_.stop();
  for (auto& worker : workers_) {
    worker.join();
  }
  blocking_pool(context_).shutdown();
  report_ = report;
  return report;
}

}  // namespace tovan::async
