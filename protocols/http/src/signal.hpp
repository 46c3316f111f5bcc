/*
 * Hands a single stored waiter between notify(), async_wait() and the cancellation handler. They
 * share their state under mutex_, and whichever takes the waiter out completes it, so a handler
 * runs once. Completion is posted to the handler's executor after the mutex is released. There is
 * room for one waiter: a wait must end before the next begins, and the Signal must outlive it.
 */
#pragma once
// A wake-up that another thread raises and a coroutine awaits. Level-triggered: a notify
// with nobody waiting is kept for the next wait. The wait can be cancelled through the
// handler's cancellation slot, and keeps its executor's work count while it waits.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include <mutex>
#include <optional>
#include <utility>

namespace tovan::http::detail {

class Signal {
public:
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  void notify() {
    std::unique_lock lock(mutex_);
    if (!waiter_) {
      // Several notifies before a wait leave one flag, so together they wake one wait only.
      pending_ = true;
      return;
    }
    Waiter w = std::move(*waiter_);
    waiter_.reset();
    lock.unlock();
    complete(std::move(w), {});
  }

  template <class Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) { this->start(std::move(handler)); }, token);
  }

private:
  struct Waiter {
    Handler handler;
    boost::asio::any_io_executor work;
  };

  template <class H>
  void start(H handler) {
    // Executor and slot are read before the handler is moved from below.
    boost::asio::any_io_executor ex = boost::asio::get_associated_executor(handler);
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    Waiter w{Handler(std::move(handler)),
             boost::asio::prefer(ex, boost::asio::execution::outstanding_work.tracked)};
    std::unique_lock lock(mutex_);
    if (pending_) {
      pending_ = false;
      lock.unlock();
      complete(std::move(w), {});
      return;
    }
    if (slot.is_connected()) {
      slot.assign([this](boost::asio::cancellation_type) {
        std::unique_lock l(mutex_);
        // A notify that came first has already taken the waiter.
        if (!waiter_) {
          return;
        }
        Waiter taken = std::move(*waiter_);
        waiter_.reset();
        l.unlock();
        complete(std::move(taken), boost::asio::error::operation_aborted);
      });
    }
    waiter_.emplace(std::move(w));
  }

  static void complete(Waiter w, boost::system::error_code ec) {
    auto work = w.work;
    // Posting keeps the handler from running inside notify() or async_wait().
    boost::asio::post(work, [h = std::move(w.handler), ec]() mutable { std::move(h)(ec); });
  }

  std::mutex mutex_;
  bool pending_ = false;
  std::optional<Waiter> waiter_;
};

}  // namespace tovan::http::detail
