/*
 * Starts every task at once and pairs each with a forwarder that awaits it and posts its index and
 * outcome to one channel. The gathering coroutine alone reads that channel and calls on_done, so
 * the callback runs for one outcome at a time and can use the index to restore the order of the
 * input.
 */
#pragma once
// Runs tasks side by side and hands each outcome to one loop in the order the tasks
// finish. Dropping the gathering cancels the tasks still running.

#include <boost/asio/this_coro.hpp>

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tovan/async/channel.hpp"
#include "tovan/async/join_handle.hpp"

namespace tovan::cli::commands::review {

template <class R>
using Finished = std::pair<std::size_t, std::expected<R, async::JoinError>>;

template <class R>
async::Task<void> forward_outcome(std::shared_ptr<async::JoinHandle<R>> handle, std::size_t index,
                                  async::Sender<Finished<R>> to) {
  // A task that failed still yields a value here, the JoinError, so the receiving loop can count
  // it.
  auto outcome = co_await handle->join();
  (void)to.try_send(Finished<R>{index, std::move(outcome)});
}

template <class R, class OnDone>
async::Task<void> gather(std::vector<async::Task<R>> tasks, std::string name, OnDone on_done) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto [tx, rx] = async::make_unbounded_channel<Finished<R>>();
  std::vector<std::shared_ptr<async::JoinHandle<R>>> running;
  // Declared after `running`, so it is destroyed first and the handles still exist when it aborts
  // them.
  struct CancelOnDrop {
    std::vector<std::shared_ptr<async::JoinHandle<R>>>& tasks;
    ~CancelOnDrop() {
      for (auto& t : tasks) t->abort();
    }
  } cancel_on_drop{running};
  const std::size_t count = tasks.size();
  for (std::size_t i = 0; i < count; ++i) {
    running.push_back(std::make_shared<async::JoinHandle<R>>(async::spawn_joinable(ex, std::move(tasks[i]), name)));
    async::spawn(ex, forward_outcome<R>(running.back(), i, tx), name);
  }
  for (std::size_t n = 0; n < count; ++n) {
    auto got = co_await rx.receive();
    if (!got) break;
    on_done(got->first, std::move(got->second));
  }
}

}  // namespace tovan::cli::commands::review
