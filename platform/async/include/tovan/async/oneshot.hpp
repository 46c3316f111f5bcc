#pragma once
// A one-shot value: one send, one receive. The receiver learns when the sender was
// dropped without sending (ChannelError::closed); the sender learns when the
// receiver is gone. A one-slot channel whose sender is spent by its one send.
//
//   auto [tx, rx] = make_oneshot<Answer>();
//   std::move(tx).send(answer);            // elsewhere
//   auto got = co_await rx.receive();      // expected<Answer, ChannelError>

#include <tovan/async/channel.hpp>

#include <utility>

namespace tovan::async {

template <class T>
class OneshotReceiver;

template <class T>
class OneshotSender {
public:
  OneshotSender() = default;
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&&) noexcept = default;
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;

  // ChannelError::closed when the receiver is gone (the value is dropped) or this
  // sender is already spent.
  std::expected<void, ChannelError> send(T value) && {
    Sender<T> tx = std::move(tx_);
    if (!tx_valid_) {
      return std::unexpected(ChannelError::closed);
    }
    tx_valid_ = false;
    return tx.try_send(std::move(value));
  }

  // True once the receiver is gone, so a costly answer need not be computed.
  [[nodiscard]] bool is_closed() const { return !tx_valid_ || tx_.is_closed(); }

private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotSender(Sender<T> tx) : tx_(std::move(tx)), tx_valid_(true) {}

  Sender<T> tx_;
  bool tx_valid_ = false;
};

template <class T>
class OneshotReceiver {
public:
  OneshotReceiver() = default;
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;

  // The value, or ChannelError::closed when the sender went without sending (or the
  // value was already taken). Honours Asio cancellation.
  template <class CompletionToken = boost::asio::use_awaitable_t<>>
  auto receive(CompletionToken&& token = {}) const {
    return rx_.receive(std::forward<CompletionToken>(token));
  }

  // ChannelError::empty while the sender has neither sent nor gone.
  std::expected<T, ChannelError> try_receive() const { return rx_.try_receive(); }

private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotReceiver(Receiver<T> rx) : rx_(std::move(rx)) {}

  Receiver<T> rx_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto [tx, rx] = make_channel<T>(1);
  return {OneshotSender<T>(std::move(tx)), OneshotReceiver<T>(std::move(rx))};
}

}  // namespace tovan::async
