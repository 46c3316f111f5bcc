#pragma once
// Shared machinery of the waiting primitives: a type-erased completion handler that
// keeps its executor busy and always completes through a post (never inline, so no
// primitive runs user code under its own lock), and the hook-up of a waiter to the
// Asio cancellation slot of the operation that started it.
//
// Ownership rule: a primitive's state owns its waiters (and so, through their
// handlers, the waiting frames), never the other way round. Initiations therefore
// move their reference to the state out before starting the wait, and cancellation
// hooks hold weak references; a state that dies completes its waiters instead of
// leaking them in a cycle.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tovan::async::detail {

template <class... Args>
class Completion {
public:
  Completion() = default;

  template <class Handler>
    requires(!std::is_same_v<std::decay_t<Handler>, Completion>)
  explicit Completion(Handler&& handler) {
    auto ex = boost::asio::get_associated_executor(handler, boost::asio::system_executor());
    auto work = boost::asio::prefer(ex, boost::asio::execution::outstanding_work.tracked);
    fn_ = [h = std::forward<Handler>(handler), work = std::move(work)](Maker make) mutable {
      boost::asio::defer(work, [h = std::move(h), make = std::move(make)]() mutable {
        std::apply(std::move(h), make());
      });
    };
  }

  explicit operator bool() const { return static_cast<bool>(fn_); }

  // Completes the waiter; the handler runs later on its own executor.
  void operator()(Args... args) {
    complete_with([tuple = std::make_tuple(std::move(args)...)]() mutable { return std::move(tuple); });
  }

  // Completes the waiter with the arguments `make()` returns; `make` runs on the
  // handler's executor right before the handler, so it can still see a cancellation
  // that arrived after the completion was queued (and then hand a value back).
  template <class Make>
  void complete_with(Make make) {
    auto fn = std::move(fn_);
    fn_ = nullptr;
    fn(Maker(std::move(make)));
  }

private:
  using Maker = std::move_only_function<std::tuple<Args...>()>;
  std::move_only_function<void(Maker)> fn_;
};

// Set by a waiter's cancellation hook; read where its completion is about to run. Both
// happen on the waiter's executor (a strand), so no value is handed to a cancelled
// waiter that would then drop it.
using AbandonFlag = std::shared_ptr<std::atomic<bool>>;

inline AbandonFlag make_abandon_flag() { return std::make_shared<std::atomic<bool>>(false); }

// Installs `on_cancel(type)` on the handler's cancellation slot when it has one. The
// slot may fire after the waiter was completed another way, so `on_cancel` must find
// out whether its waiter is still pending (typically by id, under the state's lock).
template <class OnCancel>
void on_cancellation(boost::asio::cancellation_slot slot, OnCancel on_cancel) {
  if (slot.is_connected()) {
    slot.assign([fn = std::move(on_cancel)](boost::asio::cancellation_type type) mutable {
      if (type != boost::asio::cancellation_type::none) {
        fn();
      }
    });
  }
}

template <class Handler, class OnCancel>
void on_cancellation(Handler& handler, OnCancel on_cancel) {
  on_cancellation(boost::asio::cancellation_slot(boost::asio::get_associated_cancellation_slot(handler)),
      std::move(on_cancel));
}

inline boost::system::error_code aborted() {
  return boost::asio::error::operation_aborted;
}

}  // namespace tovan::async::detail
