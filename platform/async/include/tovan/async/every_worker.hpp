#pragma once
// Work that must run on each runtime worker thread itself, as a thread's own caches can
// only be emptied by that thread.

#include <tovan/async/spawn.hpp>

#include <boost/asio/execution_context.hpp>

#include <chrono>
#include <cstddef>
#include <functional>

namespace tovan::async {

// The workers a Runtime over `context` has started; 1 for a context no Runtime runs.
[[nodiscard]] std::size_t started_workers(boost::asio::execution_context& context);

// Runs `each` once on every started worker of the runtime behind `executor` (a strand's
// too: its context is used, not the strand), then `then` once, on the worker that
// finished last; neither waits for the caller. Each worker holds back until all have run
// `each`, so that no worker runs it twice, but for at most `hold`: a worker busy with a
// long job is then missed, and one that held out may run it again.
void on_every_worker(const Executor& executor, std::function<void()> each, std::function<void()> then,
                     std::chrono::milliseconds hold = std::chrono::milliseconds(50));

}  // namespace tovan::async
