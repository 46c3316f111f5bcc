#include "task_registry.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace asio = boost::asio;

namespace tovan::async {
namespace {

std::mutex hook_mutex;
TaskFailureHook& hook_slot() {
  static TaskFailureHook hook;
  return hook;
}

void default_hook(std::string_view task, std::string_view what) {
  std::string line = "tovan: task '";
  line.append(task).append("' failed: ").append(what).append("\n");
  std::fputs(line.c_str(), stderr);
}

bool is_abort(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

Task<void> run_task(std::shared_ptr<detail::TaskEntry> entry, Task<void> task) {
  // Let stop requests (total) through as well as terminal cancellation.
  co_await asio::this_coro::reset_cancellation_state(asio::enable_total_cancellation());
  std::exception_ptr error;
  try {
    co_await std::move(task);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    // Unwinding from its own cancellation is how a task is meant to end; any other
    // exception is a bug worth a report.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() == asio::cancellation_type::none || !is_abort(error)) {
      report_task_failure(entry->name, error);
    }
  }
}

// The completion handler of a task. A task whose frame is destroyed without finishing
// (its context went down, or the primitive it waited on was destroyed) never runs
// this handler, but destroys it: the bookkeeping then happens in the destructor.
class TaskDone {
public:
  TaskDone(std::shared_ptr<detail::TaskEntry> entry, detail::TaskRegistry& registry)
      : entry_(std::move(entry)), registry_(&registry) {}
  TaskDone(TaskDone&& other) noexcept = default;
  TaskDone& operator=(TaskDone&&) = delete;
  ~TaskDone() {
    if (entry_) {
      settle(false);
    }
  }

  void operator()(std::exception_ptr error) {
    if (error) {
      report_task_failure(entry_->name, error);
    }
    settle(true);
  }

private:
  void settle(bool on_strand) {
    auto entry = std::move(entry_);
    entry_ = nullptr;
    entry->finished.store(true, std::memory_order_release);
    registry_->remove(entry);
    if (on_strand) {
      // The signal owns the task's cancellation state; release it only after the
      // coroutine has fully unwound, in a later turn of the strand.
      asio::post(entry->strand, [entry]() {});
    }
  }

  std::shared_ptr<detail::TaskEntry> entry_;
  detail::TaskRegistry* registry_;
};

}  // namespace

void set_task_failure_hook(TaskFailureHook hook) {
  std::lock_guard lock(hook_mutex);
  hook_slot() = std::move(hook);
}

void report_task_failure(std::string_view task, std::exception_ptr error) noexcept {
  try {
    std::string what = describe_exception(std::move(error));
    TaskFailureHook hook;
    {
      std::lock_guard lock(hook_mutex);
      hook = hook_slot();
    }
    if (hook) {
      hook(task, what);
    } else {
      default_hook(task, what);
    }
  } catch (...) {
    // A failing hook must not take the runtime with it.
  }
}

namespace detail {

void deliver_cancellation(const std::shared_ptr<TaskEntry>& entry, asio::cancellation_type type) {
  asio::post(entry->strand, [entry, type]() {
    // After the task finished its slots may hold stale handlers: emit only before.
    if (!entry->finished.load(std::memory_order_acquire)) {
      entry->signal.emit(type);
    }
  });
}

asio::cancellation_type TaskRegistry::add(const std::shared_ptr<TaskEntry>& entry) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(entry);
  entry->position = std::prev(tasks_.end());
  entry->listed = true;
  return stopping_;
}

void TaskRegistry::remove(const std::shared_ptr<TaskEntry>& entry) {
  std::lock_guard lock(mutex_);
  if (!entry->listed) {
    return;
  }
  entry->listed = false;
  tasks_.erase(entry->position);
  if (tasks_.empty()) {
    empty_.notify_all();
  }
}

void TaskRegistry::cancel_all(asio::cancellation_type type) {
  std::vector<std::shared_ptr<TaskEntry>> live;
  {
    std::lock_guard lock(mutex_);
    stopping_ = type;
    live.assign(tasks_.begin(), tasks_.end());
  }
  for (auto& entry : live) {
    deliver_cancellation(entry, type);
  }
}

bool TaskRegistry::wait_empty(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return empty_.wait_until(lock, deadline, [&] { return tasks_.empty(); });
}

void TaskRegistry::shutdown() {
  std::list<std::shared_ptr<TaskEntry>> abandoned;
  {
    std::lock_guard lock(mutex_);
    abandoned.swap(tasks_);
    for (auto& entry : abandoned) {
      entry->listed = false;
    }
  }
}

std::size_t TaskRegistry::size() {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace detail

void TaskHandle::cancel(asio::cancellation_type type) const {
  if (entry_ && !entry_->finished.load(std::memory_order_acquire)) {
    detail::deliver_cancellation(entry_, type);
  }
}

bool TaskHandle::finished() const { return !entry_ || entry_->finished.load(std::memory_order_acquire); }

TaskHandle spawn(const Executor& ex, Task<void> task, std::string name) {
  auto& context = asio::query(ex, asio::execution::context);
  auto& registry = asio::use_service<detail::TaskRegistry>(context);
  auto entry = std::make_shared<detail::TaskEntry>();
  // A plain strand, so that a dispatch from inside it runs at once: Asio delivers
  // cancellation between a task's racers by dispatch, and a queued delivery can reach a
  // racer that has already finished. The start is posted, so a task never begins inside
  // spawn() and callers may spawn while holding their own locks.
  entry->strand = asio::make_strand(ex);
  entry->name = std::move(name);
  auto pending = registry.add(entry);

  asio::post(entry->strand, [entry, task = std::move(task), done = TaskDone(entry, registry)]() mutable {
    asio::co_spawn(entry->strand, run_task(entry, std::move(task)),
        asio::bind_cancellation_slot(entry->signal.slot(), std::move(done)));
  });
  if (pending != asio::cancellation_type::none) {
    detail::deliver_cancellation(entry, pending);
  }
  return TaskHandle(entry);
}

std::string describe_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace tovan::async
