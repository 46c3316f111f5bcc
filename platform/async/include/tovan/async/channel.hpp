#pragma once
// Multi-producer, multi-consumer channels, bounded or unbounded, safe across threads.
// Each side learns when the other is gone: a send after every Receiver was dropped
// (or after close()) reports `closed` and drops the value; a receive after every
// Sender was dropped drains what is buffered, then reports `closed`. Waiters are woken
// in FIFO order, and a waiting send or receive honours Asio cancellation (it then
// completes with operation_aborted, and a cancelled send drops its value). A receive
// cancelled after a value was already on its way to it hands the value back, so a
// receive that loses a first_of race never loses a value.

#include <tovan/async/detail/completion.hpp>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tovan::async {

enum class ChannelError {
  closed,  // the other side is gone or the channel was closed
  full,    // try_send on a full bounded channel
  empty,   // try_receive with nothing buffered
};

constexpr std::string_view to_string(ChannelError e) {
  switch (e) {
  case ChannelError::closed:
    return "channel closed";
  case ChannelError::full:
    return "channel full";
  case ChannelError::empty:
    return "channel empty";
  }
  return "channel error";
}

template <class T>
class Receiver;

namespace detail {

template <class T>
class ChannelState : public std::enable_shared_from_this<ChannelState<T>> {
public:
  using Ec = boost::system::error_code;
  using SendDone = Completion<Ec, std::expected<void, ChannelError>>;
  using ReceiveDone = Completion<Ec, std::expected<T, ChannelError>>;

  explicit ChannelState(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  // Reached only when a wait was started through a handle that is gone: the waiters
  // learn the channel is closed rather than vanish.
  ~ChannelState() {
    for (auto& w : send_waiters_) {
      w.done(Ec{}, std::unexpected(ChannelError::closed));
    }
    for (auto& w : receive_waiters_) {
      w.done(Ec{}, std::unexpected(ChannelError::closed));
    }
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void add_receiver() {
    std::lock_guard lock(mutex_);
    ++receivers_;
  }

  void drop_sender() {
    std::list<ReceiveWaiter> waiting;
    {
      std::lock_guard lock(mutex_);
      if (--senders_ == 0) {
        waiting.swap(receive_waiters_);
      }
    }
    for (auto& w : waiting) {
      w.done(Ec{}, std::unexpected(ChannelError::closed));
    }
  }

  void drop_receiver() {
    std::list<SendWaiter> waiting;
    std::deque<T> buffered;
    {
      std::lock_guard lock(mutex_);
      if (--receivers_ == 0) {
        waiting.swap(send_waiters_);
        buffered.swap(buffer_);
      }
    }
    for (auto& w : waiting) {
      w.done(Ec{}, std::unexpected(ChannelError::closed));
    }
  }

  void close() {
    std::list<SendWaiter> senders;
    std::list<ReceiveWaiter> receivers;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      senders.swap(send_waiters_);
      if (buffer_.empty()) {
        receivers.swap(receive_waiters_);
      }
    }
    for (auto& w : senders) {
      w.done(Ec{}, std::unexpected(ChannelError::closed));
    }
    for (auto& w : receivers) {
      w.done(Ec{}, std::unexpected(ChannelError::closed));
    }
  }

  bool send_closed() {
    std::lock_guard lock(mutex_);
    return closed_ || receivers_ == 0;
  }

  std::expected<void, ChannelError> try_send(T value) {
    std::optional<ReceiveWaiter> wake;
    std::expected<void, ChannelError> result;
    {
      std::lock_guard lock(mutex_);
      if (!offer_locked(value, wake, result)) {
        return std::unexpected(ChannelError::full);
      }
    }
    if (wake) {
      hand_over(std::move(*wake), std::move(value));
    }
    return result;
  }

  template <class Handler>
  void start_send(Handler handler, T value, const std::shared_ptr<ChannelState>& self) {
    std::optional<ReceiveWaiter> wake;
    std::expected<void, ChannelError> result;
    {
      std::lock_guard lock(mutex_);
      if (!offer_locked(value, wake, result)) {
        std::uint64_t id = ++next_id_;
        on_cancellation(handler, [weak = std::weak_ptr<ChannelState>(self), id]() {
          if (auto state = weak.lock()) {
            state->cancel_send(id);
          }
        });
        send_waiters_.push_back(SendWaiter{id, std::move(value), SendDone(std::move(handler))});
        return;
      }
    }
    if (wake) {
      hand_over(std::move(*wake), std::move(value));
    }
    SendDone(std::move(handler))(Ec{}, result);
  }

  std::expected<T, ChannelError> try_receive() {
    SendDone wake;
    std::expected<T, ChannelError> result = std::unexpected(ChannelError::empty);
    {
      std::lock_guard lock(mutex_);
      take_locked(result, wake);
    }
    if (wake) {
      wake(Ec{}, std::expected<void, ChannelError>{});
    }
    return result;
  }

  template <class Handler>
  void start_receive(Handler handler, const std::shared_ptr<ChannelState>& self) {
    SendDone wake;
    std::expected<T, ChannelError> result = std::unexpected(ChannelError::empty);
    AbandonFlag abandoned = make_abandon_flag();
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      id = ++next_id_;
    }
    on_cancellation(handler, [weak = std::weak_ptr<ChannelState>(self), id, abandoned]() {
      abandoned->store(true);
      if (auto state = weak.lock()) {
        state->cancel_receive(id);
      }
    });
    {
      std::lock_guard lock(mutex_);
      if (!take_locked(result, wake)) {
        receive_waiters_.push_back(ReceiveWaiter{id, ReceiveDone(std::move(handler)), std::move(abandoned)});
        return;
      }
    }
    if (wake) {
      wake(Ec{}, std::expected<void, ChannelError>{});
    }
    if (result) {
      hand_over(ReceiveWaiter{id, ReceiveDone(std::move(handler)), std::move(abandoned)}, std::move(*result));
    } else {
      ReceiveDone(std::move(handler))(Ec{}, std::move(result));
    }
  }

private:
  struct SendWaiter {
    std::uint64_t id;
    T value;
    SendDone done;
  };
  struct ReceiveWaiter {
    std::uint64_t id;
    ReceiveDone done;
    AbandonFlag abandoned;
  };

  // Gives `value` to a receiver. A receiver cancelled after the value was queued for
  // it (a race lost in first_of, say) hands it back, so no value is ever dropped.
  void hand_over(ReceiveWaiter waiter, T value) {
    waiter.done.complete_with([weak = this->weak_from_this(), flag = std::move(waiter.abandoned),
                                  v = std::move(value)]() mutable {
      using Got = std::expected<T, ChannelError>;
      if (flag->load()) {
        if (auto state = weak.lock()) {
          state->put_back(std::move(v));
        }
        return std::make_tuple(aborted(), Got(std::unexpected(ChannelError::closed)));
      }
      return std::make_tuple(Ec{}, Got(std::move(v)));
    });
  }

  // A handed-back value goes to the next waiting receiver, else to the front.
  void put_back(T value) {
    std::optional<ReceiveWaiter> next;
    {
      std::lock_guard lock(mutex_);
      if (receivers_ == 0) {
        return;
      }
      if (receive_waiters_.empty()) {
        buffer_.push_front(std::move(value));
        return;
      }
      next.emplace(std::move(receive_waiters_.front()));
      receive_waiters_.pop_front();
    }
    hand_over(std::move(*next), std::move(value));
  }

  // Settles a send without waiting when it can: false means the sender must wait.
  // On success `value` stays in place when `wake` (a waiting receiver) is to get it.
  bool offer_locked(T& value, std::optional<ReceiveWaiter>& wake, std::expected<void, ChannelError>& result) {
    if (closed_ || receivers_ == 0) {
      result = std::unexpected(ChannelError::closed);
      return true;
    }
    if (!receive_waiters_.empty()) {
      wake.emplace(std::move(receive_waiters_.front()));
      receive_waiters_.pop_front();
      return true;
    }
    if (buffer_.size() < capacity_ && send_waiters_.empty()) {
      buffer_.push_back(std::move(value));
      return true;
    }
    return false;
  }

  // Settles a receive without waiting when it can; a waiting sender moves into the
  // room it frees, so FIFO order holds.
  bool take_locked(std::expected<T, ChannelError>& result, SendDone& wake) {
    if (buffer_.empty()) {
      if (senders_ == 0 || closed_) {
        result = std::unexpected(ChannelError::closed);
        return true;
      }
      return false;
    }
    result = std::move(buffer_.front());
    buffer_.pop_front();
    if (!send_waiters_.empty()) {
      buffer_.push_back(std::move(send_waiters_.front().value));
      wake = std::move(send_waiters_.front().done);
      send_waiters_.pop_front();
    }
    return true;
  }

  void cancel_send(std::uint64_t id) {
    std::list<SendWaiter> removed;
    {
      std::lock_guard lock(mutex_);
      for (auto it = send_waiters_.begin(); it != send_waiters_.end(); ++it) {
        if (it->id == id) {
          removed.splice(removed.end(), send_waiters_, it);
          break;
        }
      }
    }
    for (auto& w : removed) {
      w.done(aborted(), std::expected<void, ChannelError>{});
    }
  }

  void cancel_receive(std::uint64_t id) {
    std::list<ReceiveWaiter> removed;
    {
      std::lock_guard lock(mutex_);
      for (auto it = receive_waiters_.begin(); it != receive_waiters_.end(); ++it) {
        if (it->id == id) {
          removed.splice(removed.end(), receive_waiters_, it);
          break;
        }
      }
    }
    for (auto& w : removed) {
      w.done(aborted(), std::unexpected(ChannelError::closed));
    }
  }

  std::mutex mutex_;
  const std::size_t capacity_;
  std::deque<T> buffer_;
  std::size_t senders_ = 0;
  std::size_t receivers_ = 0;
  bool closed_ = false;
  std::uint64_t next_id_ = 0;
  std::list<SendWaiter> send_waiters_;
  std::list<ReceiveWaiter> receive_waiters_;
};

}  // namespace detail

template <class T>
class Sender {
public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      state_->add_sender();
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Drops this handle; the last one gone lets receivers see `closed` after draining.
  void reset() {
    if (auto state = std::move(state_)) {
      state->drop_sender();
    }
  }

  // Waits for room on a full bounded channel; never waits on an unbounded one.
  // Completes with success or ChannelError::closed.
  template <class CompletionToken = boost::asio::use_awaitable_t<>>
  auto send(T value, CompletionToken&& token = {}) const {
    auto initiation = [held = state_](auto handler, T v) mutable {
      auto state = std::move(held);
      state->start_send(std::move(handler), std::move(v), state);
    };
    return boost::asio::async_initiate<CompletionToken,
        void(boost::system::error_code, std::expected<void, ChannelError>)>(
        std::move(initiation), token, std::move(value));
  }

  // Never waits: ChannelError::full when a bounded channel has no room (or others
  // wait for it), ChannelError::closed when no receiver is left.
  std::expected<void, ChannelError> try_send(T value) const { return state_->try_send(std::move(value)); }

  // No further sends succeed; receivers still drain what is buffered.
  void close() const { state_->close(); }
  [[nodiscard]] bool is_closed() const { return state_->send_closed(); }

private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_unbounded_channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    state_->add_sender();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
  Receiver() = default;
  Receiver(const Receiver& other) : state_(other.state_) {
    if (state_) {
      state_->add_receiver();
    }
  }
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Receiver() { reset(); }

  // Drops this handle; the last one gone makes sends report `closed` and drops the
  // buffered values.
  void reset() {
    if (auto state = std::move(state_)) {
      state->drop_receiver();
    }
  }

  // Completes with the next value, or ChannelError::closed once no sender is left
  // (or the channel was closed) and the buffer is drained.
  template <class CompletionToken = boost::asio::use_awaitable_t<>>
  auto receive(CompletionToken&& token = {}) const {
    auto initiation = [held = state_](auto handler) mutable {
      auto state = std::move(held);
      state->start_receive(std::move(handler), state);
    };
    return boost::asio::async_initiate<CompletionToken,
        void(boost::system::error_code, std::expected<T, ChannelError>)>(std::move(initiation), token);
  }

  // ChannelError::empty when nothing is buffered, closed as for receive().
  std::expected<T, ChannelError> try_receive() const { return state_->try_receive(); }

  void close() const { state_->close(); }

private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_unbounded_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    state_->add_receiver();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` values (at least one).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

// A channel whose sends never wait.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>(std::numeric_limits<std::size_t>::max());
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tovan::async
