#pragma once
// The stop signal and wake-up of one run, shared by the run routine (which stops it on
// cancellation or time-out) and the engine (which checks it between steps of the
// script, even inside a loop that never yields, and sleeps on it while tool calls are
// in flight).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tovan::code_mode {

class RunControl {
public:
  RunControl() = default;
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  enum class StopReason { none, cancelled, timed_out };

  [[nodiscard]] bool stop_requested() const noexcept { return stop_.load(std::memory_order_acquire); }
  [[nodiscard]] StopReason reason() const noexcept { return reason_.load(std::memory_order_acquire); }
  // Idempotent (the first reason stays); runs the stop hook once and wakes a waiting
  // engine. Safe from any thread.
  void request_stop(StopReason reason = StopReason::cancelled);

  // A run's time-out: poll() stops the run with `timed_out` once it has passed.
  void set_deadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }
  [[nodiscard]] std::chrono::steady_clock::time_point deadline() const { return deadline_; }
  // Whether to stop now; called by the engine between steps of the script.
  [[nodiscard]] bool poll();
  // Set before the run starts: called once, on the stopping thread, by the first stop.
  void set_stop_hook(std::function<void()> hook) { stop_hook_ = std::move(hook); }

  // Wake-ups are counted: read the count, check for work, then wait for the count to
  // move, so a notify() between the check and the wait is never lost.
  [[nodiscard]] std::uint64_t generation();
  // Wakes a waiting engine (a tool call answered). Safe from any thread.
  void notify();
  // Sleeps until the count differs from `seen`, a stop is requested or `deadline` passes.
  void wait_for_change(std::uint64_t seen, std::chrono::steady_clock::time_point deadline);

private:
  std::atomic<bool> stop_{false};
  std::atomic<StopReason> reason_{StopReason::none};
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::function<void()> stop_hook_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t generation_ = 0;
};

}  // namespace tovan::code_mode
