/*
 * Runs one function on the workers of an io_context and then another, once, on the worker that
 * arrives last. One handler is posted per started worker, and each keeps its thread waiting until
 * all have arrived, so that no worker takes two. The wait is bounded by the hold time, so reaching
 * every worker is not assured.
 */
#include <tovan/async/every_worker.hpp>
#include <tovan/async/strand.hpp>

#include "worker_roster.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace asio = boost::asio;

namespace tovan::async {

namespace {

struct Visit {
  std::function<void()> each;
  std::function<void()> then;
  std::chrono::milliseconds hold{0};
  std::size_t expected = 0;
  std::mutex mutex;
  std::condition_variable all_came;
  std::size_t arrived = 0;
};

void visit_this_worker(const std::shared_ptr<Visit>& visit) {
  visit->each();
  std::unique_lock lock(visit->mutex);
  if (++visit->arrived == visit->expected) {
    lock.unlock();
    visit->all_came.notify_all();
    visit->then();
    return;
  }
  // With 4 workers and one busy beyond the hold, a released worker takes the fourth handler: it
  // runs `each` twice, and `then` still follows.
  visit->all_came.wait_for(lock, visit->hold, [&] { return visit->arrived >= visit->expected; });
}

}  // namespace

std::size_t started_workers(asio::execution_context& context) {
  if (!asio::has_service<detail::WorkerRoster>(context)) return 1;
  return asio::use_service<detail::WorkerRoster>(context).started.load();
}

void on_every_worker(const Executor& executor, std::function<void()> each, std::function<void()> then,
                     std::chrono::milliseconds hold) {
  // Posted through a strand, the handlers would run one after another on one worker.
  const Executor base = unstranded(executor);
  const auto* io = base.target<asio::io_context::executor_type>();
  if (io == nullptr) {
    // No pool of workers to reach: this thread is the one.
    each();
    then();
    return;
  }
  auto visit = std::make_shared<Visit>();
  visit->each = std::move(each);
  visit->then = std::move(then);
  visit->hold = hold;
  // Counted once, before posting: a worker started later adds no visit.
  visit->expected = started_workers(io->context());
  for (std::size_t i = 0; i < visit->expected; ++i) {
    asio::post(*io, [visit] { visit_this_worker(visit); });
  }
}

}  // namespace tovan::async
