#pragma once
// Starting tasks. Every task runs on its own strand, so cancellation can be delivered
// to it safely from any thread, and accepts total cancellation (a polite stop request)
// as well as terminal cancellation. An exception that escapes a task is a bug: it is
// caught at the spawn boundary and reported through a replaceable hook, never allowed
// to tear the runtime down.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tovan/async/task.hpp"

namespace tovan::async {

using Executor = boost::asio::any_io_executor;

// Receives the task's name and a description of what escaped it.
using TaskFailureHook = std::function<void(std::string_view task, std::string_view what)>;

// Replaces the hook; an empty hook restores the default, which writes one line to stderr.
void set_task_failure_hook(TaskFailureHook hook);
// The exception's what() text, or "unknown exception".
[[nodiscard]] std::string describe_exception(std::exception_ptr error);
// Reports an exception that escaped `task` through the current hook.
void report_task_failure(std::string_view task, std::exception_ptr error) noexcept;

namespace detail {
struct TaskEntry;
}

// Refers to a spawned task without owning it; dropping the handle detaches nothing.
class TaskHandle {
public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskEntry> entry) : entry_(std::move(entry)) {}

  // Delivers cancellation to the task on its strand; a no-op once it has finished.
  void cancel(boost::asio::cancellation_type type = boost::asio::cancellation_type::terminal) const;
  [[nodiscard]] bool finished() const;

private:
  std::shared_ptr<detail::TaskEntry> entry_;
};

// Starts `task` on a new strand of `ex`, in a later turn (never inside this call). The runtime that owns `ex`'s context tracks
// it for shutdown; a task spawned while that runtime is stopping is cancelled at once.
TaskHandle spawn(const Executor& ex, Task<void> task, std::string name = "task");

}  // namespace tovan::async
