#include <tovan/async/runtime.hpp>

#include "task_registry.hpp"

namespace asio = boost::asio;

namespace tovan::async {

Runtime::Runtime(RuntimeOptions options)
    : context_(static_cast<int>(options.worker_threads == 0 ? std::max(1u, std::thread::hardware_concurrency())
                                                            : options.worker_threads)) {
  install_blocking_pool(context_, options.max_blocking_threads);
  work_.emplace(context_.get_executor());
  std::size_t count = options.worker_threads == 0 ? std::max(1u, std::thread::hardware_concurrency())
                                                  : options.worker_threads;
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    workers_.emplace_back([this]() {
      // A task's exception never reaches here (spawn catches it); this loop only
      // guards against a handler outside any task throwing.
      for (;;) {
        try {
          context_.run();
          return;
        } catch (...) {
          report_task_failure("runtime worker", std::current_exception());
        }
      }
    });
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
  context_.stop();
  for (auto& worker : workers_) {
    worker.join();
  }
  blocking_pool(context_).shutdown();
  report_ = report;
  return report;
}

}  // namespace tovan::async
