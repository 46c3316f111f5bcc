#pragma once
// Cooperative cancellation that crosses task and thread boundaries: a source that
// cancels, tokens that observe (by polling, by callback or by awaiting), and child
// sources that a parent's cancellation reaches. Unlike an Asio cancellation slot it
// is thread-safe and can be shared by many tasks, e.g. one token per agent turn.

#include <tovan/async/detail/completion.hpp>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>

namespace tovan::async {

namespace detail {
class CancellationState;
struct CancellationCallback;
}  // namespace detail

// Keeps a callback registered; destroying it deregisters the callback. When the
// callback is running on another thread at that moment, the destructor waits for it,
// so a callback may safely use objects that outlive its registration.
class [[nodiscard]] CancellationRegistration {
public:
  CancellationRegistration() = default;
  CancellationRegistration(CancellationRegistration&& other) noexcept = default;
  CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
  CancellationRegistration(const CancellationRegistration&) = delete;
  CancellationRegistration& operator=(const CancellationRegistration&) = delete;
  ~CancellationRegistration() { reset(); }

  void reset();

private:
  friend class CancellationToken;
  std::weak_ptr<detail::CancellationState> state_;
  std::weak_ptr<detail::CancellationCallback> callback_;
};

class CancellationToken {
public:
  // A token that is never cancelled.
  CancellationToken() = default;

  [[nodiscard]] bool is_cancelled() const;
  // False for the default token, which nothing can cancel.
  [[nodiscard]] bool can_be_cancelled() const { return state_ != nullptr; }

  // Runs `fn` once on cancellation, on the thread that cancels; at once (on this
  // thread) when already cancelled. `fn` must not throw.
  CancellationRegistration on_cancel(std::move_only_function<void()> fn) const;

  // Completes with success once the token is cancelled (`co_await token.cancelled()`).
  // The wait itself honours Asio cancellation and then completes with
  // operation_aborted.
  template <class CompletionToken = boost::asio::use_awaitable_t<>>
  auto cancelled(CompletionToken&& token = {}) const {
    auto initiation = [held = state_](auto handler) mutable {
      // A pending wait must not keep the token alive (see detail/completion.hpp).
      auto state = std::move(held);
      using Ec = boost::system::error_code;
      boost::asio::cancellation_slot slot = boost::asio::get_associated_cancellation_slot(handler);
      auto pending = std::make_shared<Pending>();
      pending->set(detail::Completion<Ec>(std::move(handler)));
      if (!state) {
        detail::on_cancellation(slot, [pending]() { pending->complete(detail::aborted()); });
        return;
      }
      // The token's callback owns the wait; the slot only refers to it, so the
      // waiting frame never owns itself.
      auto registration = std::make_shared<CancellationRegistration>();
      detail::on_cancellation(slot, [weak = std::weak_ptr<Pending>(pending), registration]() {
        if (auto p = weak.lock()) {
          registration->reset();
          p->complete(detail::aborted());
        }
      });
      *registration = CancellationToken(state).on_cancel([pending]() { pending->complete(Ec{}); });
    };
    return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code)>(
        std::move(initiation), token);
  }

  friend bool operator==(const CancellationToken&, const CancellationToken&) = default;

private:
  friend class CancellationSource;
  explicit CancellationToken(std::shared_ptr<detail::CancellationState> state) : state_(std::move(state)) {}

  // A wait that either cancellation or the token completes, whichever comes first.
  class Pending {
  public:
    void set(detail::Completion<boost::system::error_code> c) {
      std::lock_guard lock(mutex_);
      completion_ = std::move(c);
    }
    void complete(boost::system::error_code ec) {
      detail::Completion<boost::system::error_code> c;
      {
        std::lock_guard lock(mutex_);
        c = std::move(completion_);
      }
      if (c) {
        c(ec);
      }
    }

  private:
    std::mutex mutex_;
    detail::Completion<boost::system::error_code> completion_;
  };

  std::shared_ptr<detail::CancellationState> state_;
};

class CancellationSource {
public:
  CancellationSource();
  // A child: cancelled when `parent` is, or on its own without touching the parent.
  explicit CancellationSource(const CancellationToken& parent);

  [[nodiscard]] CancellationToken token() const { return CancellationToken(state_); }
  [[nodiscard]] CancellationSource child() const { return CancellationSource(token()); }

  // Idempotent; runs the registered callbacks on this thread, in registration order.
  void cancel() const;
  [[nodiscard]] bool is_cancelled() const;

private:
  std::shared_ptr<detail::CancellationState> state_;
};

}  // namespace tovan::async
