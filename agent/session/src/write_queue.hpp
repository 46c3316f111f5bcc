#pragma once
// The store's writes through its one writer, in the order they come: the writes that
// queue up while one batch is written go together into the next, one transaction and one
// disk sync for all of them, and each waiting caller hears of its write only once its
// batch is committed. No thread waits for its turn: a queued write is a suspended task,
// and the queue's one thread writes.

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>

#include "tovan/async/lane.hpp"
#include "tovan/async/detail/completion.hpp"
#include "tovan/session/error.hpp"

namespace tovan::session {
class SessionStorage;
}

namespace tovan::session::detail {

class PendingWrite {
public:
  virtual ~PendingWrite() = default;
  // Runs the write inside the open batch; whether it succeeded.
  virtual bool write() = 0;
  // Hands the outcome to the waiting task. `failure`, when given, stands in for a
  // success (or for a write that never ran): the batch was not committed.
  virtual void finish(const Error* failure) = 0;
};

template <class F>
class Write final : public PendingWrite {
public:
  using R = std::invoke_result_t<F&>;
  using Done = async::detail::Completion<std::exception_ptr, std::optional<R>>;
  Write(F fn, Done done) : fn_(std::move(fn)), done_(std::move(done)) {}

  bool write() override {
    try {
      result_.emplace(fn_());
      return result_->has_value();
    } catch (...) {
      error_ = std::current_exception();
      return false;
    }
  }

  void finish(const Error* failure) override {
    if (failure != nullptr && !error_ && (!result_ || result_->has_value())) {
      result_.emplace(std::unexpected(*failure));
    }
    done_(std::move(error_), std::move(result_));
  }

private:
  F fn_;
  Done done_;
  std::optional<R> result_;
  std::exception_ptr error_;
};

class WriteQueue {
public:
  // Runs `fn` (a write of `store` returning a Result) in the next batch; resumes with
  // its result, or with the batch's failure when the batch was not committed.
  template <class F>
  async::Task<std::invoke_result_t<F&>> run(std::shared_ptr<SessionStorage> store, F fn) {
    using R = std::invoke_result_t<F&>;
    auto initiation = [this, &store, &fn](auto handler) {
      typename Write<F>::Done done(std::move(handler));
      submit(std::move(store), std::make_unique<Write<F>>(std::move(fn), std::move(done)));
    };
    auto op = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                          void(std::exception_ptr, std::optional<R>)>(std::move(initiation),
                                                                                      boost::asio::use_awaitable);
    std::optional<R> result = co_await std::move(op);
    co_return std::move(*result);
  }

  // Writes in one batch at most: a bound on how long one transaction runs.
  static constexpr std::size_t max_batch = 256;

private:
  void submit(std::shared_ptr<SessionStorage> store, std::unique_ptr<PendingWrite> write);
  void drain(SessionStorage& store);

  async::Lane writer_{1};
  std::mutex mutex_;
  std::deque<std::unique_ptr<PendingWrite>> queue_;
  bool draining_ = false;
};

// Runs the writes in batches on the store's writer and finishes each of them.
void write_in_batches(SessionStorage& store, std::span<const std::unique_ptr<PendingWrite>> writes);

}  // namespace tovan::session::detail
