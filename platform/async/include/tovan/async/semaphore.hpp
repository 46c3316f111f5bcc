#pragma once
// A counting semaphore for tasks. Waiters are served strictly in arrival order: a
// released permit goes straight to the oldest waiter, and try_acquire() never jumps
// the queue. A waiting acquire honours Asio cancellation (operation_aborted) and then
// takes no permit.

#include <tovan/async/detail/completion.hpp>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>

namespace tovan::async {

namespace detail {
class SemaphoreState;
}

class Semaphore {
public:
  // One permit; released when destroyed (or by release()).
  class [[nodiscard]] Permit {
  public:
    Permit() = default;
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

    void release();
    explicit operator bool() const { return state_ != nullptr; }

  private:
    friend class detail::SemaphoreState;
    explicit Permit(std::shared_ptr<detail::SemaphoreState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::SemaphoreState> state_;
  };

  explicit Semaphore(std::size_t permits);
  Semaphore(Semaphore&&) noexcept = default;
  Semaphore& operator=(Semaphore&&) noexcept = default;
  ~Semaphore();

  // `Permit p = co_await sem.acquire();`
  template <class CompletionToken = boost::asio::use_awaitable_t<>>
  auto acquire(CompletionToken&& token = {}) {
    auto initiation = [held = state_](auto handler) mutable {
      auto state = std::move(held);
      boost::asio::cancellation_slot slot = boost::asio::get_associated_cancellation_slot(handler);
      start_acquire(state, detail::Completion<boost::system::error_code, Permit>(std::move(handler)), slot);
    };
    return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code, Permit)>(
        std::move(initiation), token);
  }

  // A permit when one is free and nobody waits.
  std::optional<Permit> try_acquire();

  void add_permits(std::size_t count);
  [[nodiscard]] std::size_t available() const;
  [[nodiscard]] std::size_t waiting() const;

private:
  static void start_acquire(const std::shared_ptr<detail::SemaphoreState>& state,
      detail::Completion<boost::system::error_code, Permit> done, boost::asio::cancellation_slot slot);

  std::shared_ptr<detail::SemaphoreState> state_;
};

}  // namespace tovan::async
