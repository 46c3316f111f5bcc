#include <tovan/async/runtime.hpp>

#include "task_registry.hpp"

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
  work_.emplace(context_.get_executor());
  std::size_t count = worker_count_for(options);
  workers_.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) {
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
