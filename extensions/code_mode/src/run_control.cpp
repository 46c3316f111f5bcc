/*
 * Carries a stop request, with its reason, and wake-ups between the threads of a run.
 */
#include <tovan/code_mode/run_control.hpp>

namespace tovan::code_mode {

void RunControl::request_stop(StopReason reason) {
  StopReason none = StopReason::none;
  // Only the first reason is kept; a time-out after a cancellation changes nothing.
  reason_.compare_exchange_strong(none, reason, std::memory_order_acq_rel);
  // Later requests return here, so the hook runs at most once.
  if (stop_.exchange(true, std::memory_order_acq_rel)) {
    return;
  }
  if (stop_hook_) {
    stop_hook_();
  }
  std::lock_guard lock(mutex_);
  ++generation_;
  wake_.notify_all();
}

bool RunControl::poll() {
  if (stop_requested()) {
    return true;
  }
  if (deadline_ != std::chrono::steady_clock::time_point::max() && std::chrono::steady_clock::now() >= deadline_) {
    request_stop(StopReason::timed_out);
    return true;
  }
  return false;
}

std::uint64_t RunControl::generation() {
  std::lock_guard lock(mutex_);
  return generation_;
}

void RunControl::notify() {
  std::lock_guard lock(mutex_);
  ++generation_;
  wake_.notify_all();
}

void RunControl::wait_for_change(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // A change made after the caller read seen ends the wait at once, so no wake-up is lost.
  wake_.wait_until(lock, deadline, [&] { return generation_ != seen || stop_requested(); });
}

}  // namespace tovan::code_mode
