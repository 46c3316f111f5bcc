#pragma once
// Blocking work under a bound of its own: a lane runs its jobs on at most `width`
// threads of its own, started on demand and ended after idling. The others wait queued,
// their tasks suspended, holding no thread, so however many callers wait, the lane's
// threads stay at its width and the runtime's blocking pool starts none for them. A lane
// of width N over a resource of N units (connections of a pool) keeps every job that runs
// from waiting on the resource.

#include <tovan/async/blocking_pool.hpp>

#include <cstddef>
#include <functional>
#include <type_traits>

namespace tovan::async {

class Lane {
public:
  explicit Lane(std::size_t width) : threads_(width == 0 ? 1 : width) {}

  // As blocking(fn), on one of the lane's threads.
  template <class F>
  Task<std::invoke_result_t<F&>> run(F fn) {
    auto submit = [this](std::move_only_function<void()> job) { threads_.submit(std::move(job)); };
    auto job = detail::run_blocking(submit, std::move(fn));
    co_return co_await std::move(job);
  }

  // Queues a job that needs no answer.
  void submit(std::move_only_function<void()> job) { threads_.submit(std::move(job)); }

  [[nodiscard]] std::size_t thread_count() const { return threads_.thread_count(); }

private:
  BlockingPool threads_;
};

}  // namespace tovan::async
