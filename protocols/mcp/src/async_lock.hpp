#pragma once
// A first-come first-served lock for coroutines, built on a one-slot channel: holding
// the lock is owning the slot.

#include <tovan/async/channel.hpp>

namespace tovan::mcp::detail {

class AsyncLock {
public:
  AsyncLock() {
    auto [tx, rx] = async::make_channel<char>(1);
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }

  class Guard {
  public:
    Guard() = default;
    explicit Guard(AsyncLock* lock) : lock_(lock) {}
    Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      release();
      lock_ = std::exchange(o.lock_, nullptr);
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (auto* l = std::exchange(lock_, nullptr)) {
        (void)l->rx_.try_receive();
      }
    }

  private:
    AsyncLock* lock_ = nullptr;
  };

  // Waits for the lock; honours cancellation (throws operation_aborted).
  async::Task<Guard> lock() {
    co_await tx_.send(0);
    co_return Guard(this);
  }

private:
  async::Sender<char> tx_;
  async::Receiver<char> rx_;
};

}  // namespace tovan::mcp::detail
