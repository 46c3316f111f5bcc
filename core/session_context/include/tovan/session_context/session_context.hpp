#pragma once
// The current session id as a task-local value. Code deep inside a provider request can
// ask which session it works for without every caller passing the id along:
//
//   auto r = co_await session_context::with_session_id("s1", provider->complete(...));
//   // inside complete(): session_context::current_session_id() == "s1"
//
// The value belongs to the wrapped work, not to a thread: the work runs on an executor
// that installs the id around every step it runs and restores the previous value after
// it, so two tasks sharing a worker thread each see their own id, scopes nest, and a
// task spawned elsewhere from inside the scope does not see it.

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tovan/async/spawn.hpp"

namespace tovan::session_context {

using SessionId = std::optional<std::string>;

// The id of the innermost enclosing scope; none outside every scope or in a scope
// opened with none.
[[nodiscard]] SessionId current_session_id();

namespace detail {

[[nodiscard]] const SessionId* current_pointer();
void set_current_pointer(const SessionId* value);

// Installs `value` as the current id for the life of the object.
class Scope {
public:
  explicit Scope(const std::shared_ptr<const SessionId>& value);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

private:
  const SessionId* previous_;
};

// An executor that runs every function of the wrapped work inside a Scope.
template <class Inner>
class ScopedExecutor {
public:
  ScopedExecutor(Inner inner, std::shared_ptr<const SessionId> value)
      : inner_(std::move(inner)), value_(std::move(value)) {}

  template <class Property>
  auto query(const Property& p) const -> decltype(boost::asio::query(std::declval<const Inner&>(), p)) {
    return boost::asio::query(inner_, p);
  }
  template <class Property>
  auto require(const Property& p) const
      -> ScopedExecutor<std::decay_t<decltype(boost::asio::require(std::declval<const Inner&>(), p))>> {
    return {boost::asio::require(inner_, p), value_};
  }
  template <class Property>
  auto prefer(const Property& p) const
      -> ScopedExecutor<std::decay_t<decltype(boost::asio::prefer(std::declval<const Inner&>(), p))>> {
    return {boost::asio::prefer(inner_, p), value_};
  }
  template <class F>
  void execute(F&& f) const {
    inner_.execute([value = value_, f = std::forward<F>(f)]() mutable {
      Scope scope(value);
      std::move(f)();
    });
  }

  friend bool operator==(const ScopedExecutor& a, const ScopedExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.value_ == b.value_;
  }
  friend bool operator!=(const ScopedExecutor& a, const ScopedExecutor& b) noexcept { return !(a == b); }

private:
  template <class>
  friend class ScopedExecutor;
  Inner inner_;
  std::shared_ptr<const SessionId> value_;
};

}  // namespace detail

// Runs `work` to its end with `session_id` as the current id and gives its output.
// Cancellation of the caller reaches the work.
namespace detail {

// A spawned coroutine lets only terminal cancellation through by default; the work
// passes on whatever its caller let through, so a stop request reaches it too.
template <class T>
async::Task<T> passing_cancellation(async::Task<T> work) {
  co_await boost::asio::this_coro::reset_cancellation_state(boost::asio::enable_total_cancellation());
  co_return co_await std::move(work);
}

}  // namespace detail

template <class T>
async::Task<T> with_session_id(SessionId session_id, async::Task<T> work) {
  auto outer = co_await boost::asio::this_coro::executor;
  auto value = std::make_shared<const SessionId>(std::move(session_id));
  async::Executor scoped = detail::ScopedExecutor<async::Executor>(outer, std::move(value));
  // The caller may be resumed inline from the work's last step, still inside its scope:
  // it gets back the value it had.
  const SessionId* caller_value = detail::current_pointer();
  try {
    if constexpr (std::is_void_v<T>) {
      co_await boost::asio::co_spawn(scoped, detail::passing_cancellation(std::move(work)), boost::asio::use_awaitable);
      detail::set_current_pointer(caller_value);
    } else {
      T out = co_await boost::asio::co_spawn(scoped, detail::passing_cancellation(std::move(work)),
                                             boost::asio::use_awaitable);
      detail::set_current_pointer(caller_value);
      co_return out;
    }
  } catch (...) {
    detail::set_current_pointer(caller_value);
    throw;
  }
}

}  // namespace tovan::session_context
