/*
 * Hands out a limited number of permits to asynchronous waiters in order of arrival. The semaphore
 * and its permits share one state, whose mutex guards the count and the queue, and a permit going
 * back serves the queue before it raises the count. A waiter's completion is moved out by
 * whichever of release, cancellation or destruction reaches it first, so it is called once.
 */
#include <tovan/async/semaphore.hpp>

#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

namespace tovan::async {
namespace detail {

class SemaphoreState : public std::enable_shared_from_this<SemaphoreState> {
public:
  using Done = Completion<boost::system::error_code, Semaphore::Permit>;

  explicit SemaphoreState(std::size_t permits) : permits_(permits) {}
  // Waiters of a semaphore that is gone end as if cancelled rather than vanish.
  ~SemaphoreState() {
    for (auto& w : waiters_) {
      w.done(aborted(), Semaphore::Permit());
    }
  }

  void acquire(Done done, boost::asio::cancellation_slot slot) {
    {
      std::lock_guard lock(mutex_);
      if (permits_ == 0 || !waiters_.empty()) {
        std::uint64_t id = ++next_id_;
        // The handler holds an id, not an iterator, because the waiter may have been served by the
        // time it runs; ids are not reused, so the search then finds nothing. The weak pointer
        // keeps it from prolonging the state's life.
        on_cancellation(slot, [weak = weak_from_this(), id]() {
          if (auto state = weak.lock()) {
            state->cancel(id);
          }
        });
        waiters_.push_back(Waiter{id, std::move(done)});
        return;
      }
      --permits_;
    }
    // Called unlocked, since the resumed code may use the semaphore or drop the permit, which
    // locks the mutex again.
    done({}, Semaphore::Permit(shared_from_this()));
  }

  std::optional<Semaphore::Permit> try_acquire() {
    std::lock_guard lock(mutex_);
    if (permits_ == 0 || !waiters_.empty()) {
      return std::nullopt;
    }
    --permits_;
    return Semaphore::Permit(shared_from_this());
  }

  // Each permit goes to the oldest waiter, or back to the count.
  void release(std::size_t count) {
    std::vector<Done> granted;
    {
      std::lock_guard lock(mutex_);
      // With two waiters, release(3) grants both and adds 1 to the count.
      for (; count > 0 && !waiters_.empty(); --count) {
        granted.push_back(std::move(waiters_.front().done));
        waiters_.pop_front();
      }
      permits_ += count;
    }
    for (auto& done : granted) {
      done({}, Semaphore::Permit(shared_from_this()));
    }
  }

  std::size_t available() {
    std::lock_guard lock(mutex_);
    return permits_;
  }

  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }

private:
  struct Waiter {
    std::uint64_t id;
    Done done;
  };

  void cancel(std::uint64_t id) {
    Done done;
    {
      std::lock_guard lock(mutex_);
      for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        if (it->id == id) {
          done = std::move(it->done);
          waiters_.erase(it);
          break;
        }
      }
    }
    // Empty when release() took the waiter first; that grant stands.
    if (done) {
      done(aborted(), Semaphore::Permit());
    }
  }

  std::mutex mutex_;
  // Above zero only while no one waits, as release() empties the queue before adding here.
  std::size_t permits_;
  std::uint64_t next_id_ = 0;
  std::list<Waiter> waiters_;
};

}  // namespace detail

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Semaphore::Permit::release() {
  if (auto state = std::move(state_)) {
    state->release(1);
  }
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<detail::SemaphoreState>(permits)) {}

// Drops only this reference: outstanding permits keep the state alive and, when released, still
// serve its waiters.
Semaphore::~Semaphore() = default;

void Semaphore::start_acquire(const std::shared_ptr<detail::SemaphoreState>& state,
    detail::Completion<boost::system::error_code, Permit> done, boost::asio::cancellation_slot slot) {
  state->acquire(std::move(done), slot);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() { return state_->try_acquire(); }

void Semaphore::add_permits(std::size_t count) { state_->release(count); }

std::size_t Semaphore::available() const { return state_->available(); }

std::size_t Semaphore::waiting() const { return state_->waiting(); }

}  // namespace tovan::async
