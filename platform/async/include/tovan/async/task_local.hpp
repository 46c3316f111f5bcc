#pragma once
// A value that belongs to a piece of work rather than to a thread:
//
//   struct MySlot {
//     using value_type = std::string;
//     static const value_type*& pointer();  // a thread_local, defined in one .cpp
//   };
//   auto r = co_await async::with_task_local<MySlot>("s1", work());
//   // inside work(): async::task_local<MySlot>() points at "s1"
//
// The work runs on an executor that installs the value around every step it runs and
// restores the previous value after it, so two tasks sharing a worker thread each see
// their own value, scopes nest, and a task spawned elsewhere from inside the scope does
// not see it. The slot's thread_local lives in a .cpp so that every shared library
// sees the same one.

#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tovan/async/spawn.hpp"

namespace tovan::async {

// The value of the innermost enclosing scope of `Slot`, or null outside every scope.
template <class Slot>
[[nodiscard]] const typename Slot::value_type* task_local() {
  return Slot::pointer();
}

namespace detail {

// Installs a value as the slot's current one for the life of the object.
template <class Slot>
class TaskLocalScope {
public:
  explicit TaskLocalScope(const std::shared_ptr<const typename Slot::value_type>& value) : previous_(Slot::pointer()) {
    Slot::pointer() = value.get();
  }
  ~TaskLocalScope() { Slot::pointer() = previous_; }
  TaskLocalScope(const TaskLocalScope&) = delete;
  TaskLocalScope& operator=(const TaskLocalScope&) = delete;

private:
  const typename Slot::value_type* previous_;
};

// An executor that runs every function of the wrapped work inside a scope of `Slot`.
template <class Inner, class Slot>
class TaskLocalExecutor {
public:
  using Value = typename Slot::value_type;
  TaskLocalExecutor(Inner inner, std::shared_ptr<const Value> value) : inner_(std::move(inner)), value_(std::move(value)) {}

  template <class Property>
  auto query(const Property& p) const -> decltype(boost::asio::query(std::declval<const Inner&>(), p)) {
    return boost::asio::query(inner_, p);
  }
  template <class Property>
  auto require(const Property& p) const
      -> TaskLocalExecutor<std::decay_t<decltype(boost::asio::require(std::declval<const Inner&>(), p))>, Slot> {
    return {boost::asio::require(inner_, p), value_};
  }
  template <class Property>
  auto prefer(const Property& p) const
      -> TaskLocalExecutor<std::decay_t<decltype(boost::asio::prefer(std::declval<const Inner&>(), p))>, Slot> {
    return {boost::asio::prefer(inner_, p), value_};
  }
  template <class F>
  void execute(F&& f) const {
    inner_.execute([value = value_, f = std::forward<F>(f)]() mutable {
      TaskLocalScope<Slot> scope(value);
      std::move(f)();
    });
  }

  friend bool operator==(const TaskLocalExecutor& a, const TaskLocalExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.value_ == b.value_;
  }
  friend bool operator!=(const TaskLocalExecutor& a, const TaskLocalExecutor& b) noexcept { return !(a == b); }

private:
  template <class, class>
  friend class TaskLocalExecutor;
  Inner inner_;
  std::shared_ptr<const Value> value_;
};

// A spawned coroutine lets only terminal cancellation through by default; the work
// passes on whatever its caller let through, so a stop request reaches it too.
template <class T>
Task<T> passing_cancellation(Task<T> work) {
  co_await boost::asio::this_coro::reset_cancellation_state(boost::asio::enable_total_cancellation());
  co_return co_await std::move(work);
}

}  // namespace detail

// Runs `work` to its end with `value` as the slot's current value and gives its output.
// Cancellation of the caller reaches the work.
template <class Slot, class T>
Task<T> with_task_local(typename Slot::value_type value, Task<T> work) {
  auto outer = co_await boost::asio::this_coro::executor;
  auto held = std::make_shared<const typename Slot::value_type>(std::move(value));
  Executor scoped = detail::TaskLocalExecutor<Executor, Slot>(outer, std::move(held));
  // The caller may be resumed inline from the work's last step, still inside its scope:
  // it gets back the value it had.
  const auto* caller_value = Slot::pointer();
  try {
    if constexpr (std::is_void_v<T>) {
      co_await boost::asio::co_spawn(scoped, detail::passing_cancellation(std::move(work)), boost::asio::use_awaitable);
      Slot::pointer() = caller_value;
    } else {
      T out = co_await boost::asio::co_spawn(scoped, detail::passing_cancellation(std::move(work)),
                                             boost::asio::use_awaitable);
      Slot::pointer() = caller_value;
      co_return out;
    }
  } catch (...) {
    Slot::pointer() = caller_value;
    throw;
  }
}

}  // namespace tovan::async
