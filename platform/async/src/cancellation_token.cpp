/*
 * Carries a one-way cancel request from a source to the callbacks registered through its tokens.
 * Source and tokens share one state with the flag and the callback list, while a registration
 * refers to both weakly and unlinks its callback on reset. Callbacks run outside the mutex, on the
 * cancelling thread, or at once on the registering thread if cancellation came first.
 */
#include <tovan/async/cancellation_token.hpp>

#include <atomic>
#include <condition_variable>
#include <list>
#include <thread>

namespace tovan::async {
namespace detail {

struct CancellationCallback {
  std::move_only_function<void()> fn;
  std::list<std::shared_ptr<CancellationCallback>>::iterator position;
  bool linked = false;
};

class CancellationState {
public:
  bool is_cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Null when already cancelled: then `fn` has run on this thread.
  std::shared_ptr<CancellationCallback> add(std::move_only_function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      // cancel() sets the flag under the same mutex, so a callback is either listed in time for
      // its loop or sees the flag here; none falls between.
      if (!cancelled_.load(std::memory_order_relaxed)) {
        auto cb = std::make_shared<CancellationCallback>();
        cb->fn = std::move(fn);
        callbacks_.push_back(cb);
        cb->position = std::prev(callbacks_.end());
        cb->linked = true;
        return cb;
      }
    }
    fn();
    return nullptr;
  }

  void remove(const std::shared_ptr<CancellationCallback>& cb) {
    std::unique_lock lock(mutex_);
    if (cb->linked) {
      cb->linked = false;
      callbacks_.erase(cb->position);
      return;
    }
    // Off the list, the callback may be running: wait for it, so that the caller can then free
    // what it uses. A callback resetting its own registration must not wait, or it would wait for
    // itself.
    if (running_ == cb.get() && running_thread_ != std::this_thread::get_id()) {
      idle_.wait(lock, [&] { return running_ != cb.get(); });
    }
  }

  void cancel() {
    std::unique_lock lock(mutex_);
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) {
      return;
    }
    running_thread_ = std::this_thread::get_id();
    // Read afresh each round, as callbacks run unlocked and may unlink others: with A and B
    // listed, A resetting B's registration means B never runs.
    while (!callbacks_.empty()) {
      auto cb = std::move(callbacks_.front());
      callbacks_.pop_front();
      cb->linked = false;
      running_ = cb.get();
      lock.unlock();
      auto fn = std::move(cb->fn);
      fn();
      lock.lock();
      running_ = nullptr;
      idle_.notify_all();
    }
  }

  CancellationRegistration parent_link;

private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::atomic<bool> cancelled_{false};
  std::list<std::shared_ptr<CancellationCallback>> callbacks_;
  CancellationCallback* running_ = nullptr;
  std::thread::id running_thread_;
};

}  // namespace detail

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    callback_ = std::move(other.callback_);
  }
  return *this;
}

void CancellationRegistration::reset() {
  auto callback = callback_.lock();
  callback_.reset();
  // The callback expires once cancel() is done with it; while it runs it can still be locked,
  // which lets remove() wait.
  if (auto state = state_.lock(); state && callback) {
    state->remove(callback);
  }
  state_.reset();
}

bool CancellationToken::is_cancelled() const { return state_ && state_->is_cancelled(); }

CancellationRegistration CancellationToken::on_cancel(std::move_only_function<void()> fn) const {
  CancellationRegistration registration;
  if (!state_) {
    return registration;
  }
  if (auto callback = state_->add(std::move(fn))) {
    registration.callback_ = callback;
    registration.state_ = state_;
  }
  return registration;
}

CancellationSource::CancellationSource() : state_(std::make_shared<detail::CancellationState>()) {}

CancellationSource::CancellationSource(const CancellationToken& parent) : CancellationSource() {
  // A strong pointer would let the parent's list keep this state alive.
  std::weak_ptr<detail::CancellationState> weak = state_;
  state_->parent_link = parent.on_cancel([weak]() {
    if (auto state = weak.lock()) {
      state->cancel();
    }
  });
}

void CancellationSource::cancel() const { state_->cancel(); }

bool CancellationSource::is_cancelled() const { return state_->is_cancelled(); }

}  // namespace tovan::async
