#pragma once
// Waiting for the first of several operations. The others are cancelled and awaited
// before the wait returns, so nothing outlives it; a value that a loser
// produced in the same instant is discarded, so race only operations that are safe to
// abandon (timers, token waits, channel receives, stream pulls: those keep an item they
// could not deliver).
//
//   auto r = co_await first_of(token, rx.receive());       // variant<Cancelled, ...>
//   auto v = co_await with_timeout(stream.next(), 30s);    // expected<Item, TimedOut>
//
// A token that is already cancelled wins without starting anything, even when an
// operation could complete at once. The racers run on the caller's executor, so call
// these from a task started by spawn() (a strand): cancellation between the racers is
// then never delivered concurrently with them.

#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/async/timer.hpp>

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <exception>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tovan::async {

struct Cancelled {
  friend bool operator==(Cancelled, Cancelled) = default;
};
struct TimedOut {
  friend bool operator==(TimedOut, TimedOut) = default;
};

namespace detail {

template <class T>
using value_of = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// A racer takes the cancellations its caller takes, the runtime's stop request (total)
// among them: a racer left at Asio's default hears only a terminal one, and the group
// hands on only the first cancellation it is given, so a stop it dropped was the last
// the racers would hear and the caller never ended.
template <std::size_t I, class V, class T>
Task<std::optional<V>> tagged(Task<T> op) {
  co_await boost::asio::this_coro::reset_cancellation_state(boost::asio::enable_total_cancellation());
  if constexpr (std::is_void_v<T>) {
    co_await std::move(op);
    co_return std::optional<V>(std::in_place, std::in_place_index<I>);
  } else {
    T value = co_await std::move(op);
    co_return std::optional<V>(std::in_place, std::in_place_index<I>, std::move(value));
  }
}

template <class V>
Task<V> race(std::vector<Task<std::optional<V>>> ops) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, std::declval<Task<std::optional<V>>>(), asio::deferred));
  std::vector<Op> started;
  started.reserve(ops.size());
  for (auto& op : ops) {
    started.push_back(asio::co_spawn(ex, std::move(op), asio::deferred));
  }
  auto group = asio::experimental::make_parallel_group(std::move(started));
  auto [order, errors, values] = co_await group.async_wait(asio::experimental::wait_for_one(), asio::deferred);
  std::size_t winner = order[0];
  if (errors[winner]) {
    std::rethrow_exception(errors[winner]);
  }
  co_return std::move(*values[winner]);
}

template <class V, class... Ts, std::size_t... I>
std::vector<Task<std::optional<V>>> tag_all(std::index_sequence<I...>, Task<Ts>... ops) {
  std::vector<Task<std::optional<V>>> tagged_ops;
  tagged_ops.reserve(sizeof...(Ts));
  (tagged_ops.push_back(tagged<I, V, Ts>(std::move(ops))), ...);
  return tagged_ops;
}

}  // namespace detail

// The result of the first operation to finish, at its argument's index (void gives
// std::monostate). An exception from the winner is rethrown.
template <class... Ts>
Task<std::variant<detail::value_of<Ts>...>> first_of(Task<Ts>... ops) {
  using V = std::variant<detail::value_of<Ts>...>;
  return detail::race<V>(detail::tag_all<V, Ts...>(std::index_sequence_for<Ts...>{}, std::move(ops)...));
}

// As above, with the token's cancellation as alternative 0; checked first.
template <class... Ts>
Task<std::variant<Cancelled, detail::value_of<Ts>...>> first_of(CancellationToken token, Task<Ts>... ops) {
  using V = std::variant<Cancelled, detail::value_of<Ts>...>;
  if (token.is_cancelled()) {
    co_return V(std::in_place_index<0>);
  }
  Task<void> cancelled = token.cancelled();
  auto all = detail::tag_all<V, void, Ts...>(
      std::index_sequence_for<void, Ts...>{}, std::move(cancelled), std::move(ops)...);
  V winner = co_await detail::race<V>(std::move(all));
  co_return winner;
}

// The operation's result, or Cancelled when the token is (or becomes) cancelled first.
template <class T>
Task<std::expected<T, Cancelled>> until_cancelled(CancellationToken token, Task<T> op) {
  auto winner = co_await first_of(std::move(token), std::move(op));
  if (winner.index() == 0) {
    co_return std::unexpected(Cancelled{});
  }
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<void, Cancelled>{};
  } else {
    co_return std::move(std::get<1>(winner));
  }
}

// The operation's result, or TimedOut when `timeout` passes first (the operation is
// then cancelled).
template <class T>
Task<std::expected<T, TimedOut>> with_timeout(Task<T> op, std::chrono::steady_clock::duration timeout) {
  Task<void> timer = sleep_for(timeout);
  auto winner = co_await first_of(std::move(op), std::move(timer));
  if (winner.index() == 1) {
    co_return std::unexpected(TimedOut{});
  }
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<void, TimedOut>{};
  } else {
    co_return std::move(std::get<0>(winner));
  }
}

}  // namespace tovan::async
