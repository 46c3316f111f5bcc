#pragma once
// Blocking work under a bound of its own: at most `width` jobs of a lane occupy blocking
// threads at once. The others wait as suspended tasks, in arrival order, holding no
// thread, so however many callers wait, the threads stay at the lane's width. A lane of
// width N over a resource of N units (connections of a pool) keeps every job that runs
// from waiting on the resource.

#include <tovan/async/blocking_pool.hpp>
#include <tovan/async/semaphore.hpp>

#include <cstddef>
#include <type_traits>

namespace tovan::async {

class Lane {
public:
  explicit Lane(std::size_t width) : permits_(width == 0 ? 1 : width) {}

  // As blocking(fn), once one of the lane's places is free.
  template <class F>
  Task<std::invoke_result_t<F&>> run(F fn) {
    auto acquiring = permits_.acquire();
    Semaphore::Permit place = co_await std::move(acquiring);
    auto job = blocking(std::move(fn));
    co_return co_await std::move(job);
  }

private:
  Semaphore permits_;
};

}  // namespace tovan::async
