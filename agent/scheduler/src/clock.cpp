/*
 * Reads the system clock for `now()` and sleeps in short slices on the async timer.
 */
#include "tovan/scheduler/clock.hpp"

#include <algorithm>

#include "tovan/async/timer.hpp"

namespace tovan::scheduler {

namespace {

class SystemClock final : public Clock {
public:
  [[nodiscard]] SystemTime now() const override { return std::chrono::system_clock::now(); }
  async::Task<void> sleep_toward(SystemTime deadline) override {
    const auto left = deadline - std::chrono::system_clock::now();
    // A deadline that is now or past returns without touching the timer.
    if (left <= SystemTime::duration::zero()) co_return;
    co_await async::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(left), std::chrono::seconds(1)));
  }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  // A function-local static is built once, on first use, and shared by later callers.
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace tovan::scheduler
