#pragma once
// The scheduler's sense of time: the current UTC time and a wait toward a later time.
// Tests hand in a clock they move by hand.

#include <chrono>
#include <memory>

#include "tovan/async/spawn.hpp"

namespace tovan::scheduler {

using SystemTime = std::chrono::system_clock::time_point;

class Clock {
public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual SystemTime now() const = 0;
  // Waits until `deadline` or for a short while, whichever ends first; callers look at
  // `now()` again, so a wall-clock change or an offset change is followed.
  virtual async::Task<void> sleep_toward(SystemTime deadline) = 0;
};

// The system clock, waiting at most one second at a time.
[[nodiscard]] std::shared_ptr<Clock> system_clock();

}  // namespace tovan::scheduler
