#pragma once
// Small helpers for the async tests: a multi-threaded runtime per test and a bounded
// spin for conditions set by other threads (a hang guard, not a speed check).

#include <tovan/async/runtime.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tovan::async::testing {

inline bool eventually(const std::function<bool()>& condition,
    std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class RuntimeTest : public ::testing::Test {
protected:
  Runtime runtime{RuntimeOptions{.worker_threads = 4, .max_blocking_threads = 8}};

  template <class T>
  T run(Task<T> task) {
    return runtime.block_on(std::move(task));
  }
};

}  // namespace tovan::async::testing
