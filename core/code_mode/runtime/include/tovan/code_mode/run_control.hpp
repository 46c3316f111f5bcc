#pragma once
// The stop signal and wake-up of one run, shared by the run routine (which stops it on
// cancellation or time-out) and the engine (which checks it between steps of the
// script, even inside a loop that never yields, and sleeps on it while tool calls are
// in flight).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tovan::code_mode {

class RunControl {
public:
  RunControl() = default;
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  [[nodiscard]] bool stop_requested() const noexcept { return stop_.load(std::memory_order_relaxed); }
  // Idempotent; wakes a waiting engine.
  void request_stop();
  // Wakes a waiting engine (a tool call answered).
  void notify();
  // Sleeps until `ready()` holds, a stop is requested, or `deadline` passes. `ready` is
  // evaluated under the control's lock, which notify() also takes.
  void wait_until(const std::function<bool()>& ready, std::chrono::steady_clock::time_point deadline);

private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  unsigned long generation_ = 0;
};

}  // namespace tovan::code_mode
