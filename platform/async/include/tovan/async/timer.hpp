#pragma once
// Plain waits on the steady clock, for use in first_of, retries and tests.

#include <tovan/async/spawn.hpp>

#include <chrono>

namespace tovan::async {

// Completes `duration` after it is first awaited; throws operation_aborted when
// cancelled.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);
Task<void> sleep_until(std::chrono::steady_clock::time_point deadline);

}  // namespace tovan::async
