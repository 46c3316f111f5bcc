#pragma once
// A pull-driven stream of events, produced by a coroutine and consumed one item at a
// time:
//
//   Task<Result<void>> count(EventSink<int> out, int n) {
//     for (int i = 0; i < n; ++i) co_await out.yield(i);
//     co_return Result<void>{};
//   }
//   auto stream = EventStream<int>::spawn(ex, count, 3);
//   while (auto item = co_await stream.next()) { if (!*item) ...error...; use(**item); }
//
// The producer starts on the first next() and runs only while the consumer waits for
// an item: yield() hands the item over and suspends until the next pull, so the
// producer is never more than one item ahead. Dropping the stream stops the producer
// where it waits: its yield (or whatever operation it is in) ends with
// operation_aborted, its frame unwinds and its RAII runs; a producer that never
// started is destroyed unrun. A failure of the producer (an error result, or an
// exception, which is a bug and is also reported) reaches the consumer as one error
// item before the end.

#include <tovan/async/detail/completion.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/base/error.hpp>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace tovan::async {

template <class T>
class EventStream;

namespace detail {

template <class T>
class StreamState : public std::enable_shared_from_this<StreamState<T>> {
public:
  using Ec = boost::system::error_code;
  using Item = std::optional<Result<T>>;
  using NextDone = Completion<Ec, Item>;
  using YieldDone = Completion<Ec>;

  explicit StreamState(Executor ex) : executor_(std::move(ex)) {}
  ~StreamState() {
    if (consumer_) {
      consumer_(Ec{}, Item());
    }
    if (producer_) {
      producer_(aborted());
    }
  }

  void set_body(Task<void> body) { body_.emplace(std::move(body)); }

  bool is_dropped() {
    std::lock_guard lock(mutex_);
    return dropped_;
  }

  template <class Handler>
  void start_next(Handler handler, const std::shared_ptr<StreamState>& self) {
    YieldDone resume;
    Item ready;
    bool settled = true;
    bool misuse = false;
    std::optional<Task<void>> start;
    AbandonFlag abandoned = make_abandon_flag();
    on_cancellation(handler, [weak = std::weak_ptr<StreamState>(self), abandoned]() {
      abandoned->store(true);
      if (auto state = weak.lock()) {
        state->cancel_next(abandoned);
      }
    });
    {
      std::lock_guard lock(mutex_);
      if (consumer_) {
        misuse = true;
        ready = Item(std::unexpected(Error("event stream: next() called while another next() is pending")));
      } else if (buffered_) {
        ready = Item(std::move(*buffered_));
        buffered_.reset();
      } else if (finished_) {
        if (error_) {
          ready = Item(std::unexpected(std::move(*error_)));
          error_.reset();
        }
      } else {
        settled = false;
        consumer_ = NextDone(std::move(handler));
        consumer_abandoned_ = abandoned;
        if (body_) {
          start.swap(body_);
        } else if (producer_) {
          resume = std::move(producer_);
        }
      }
    }
    if (start) {
      TaskHandle task = spawn(executor_, std::move(*start), "event stream producer");
      std::unique_lock lock(mutex_);
      task_ = task;
      if (dropped_) {
        lock.unlock();
        task.cancel(boost::asio::cancellation_type::terminal);
      }
    }
    if (resume) {
      resume(Ec{});
    }
    if (misuse) {
      // Not an item of the stream: nothing to keep if this pull is cancelled.
      NextDone(std::move(handler))(Ec{}, std::move(ready));
    } else if (settled) {
      deliver(NextDone(std::move(handler)), std::move(abandoned), std::move(ready));
    }
  }

  template <class Handler>
  void start_yield(Handler handler, T item, const std::shared_ptr<StreamState>& self) {
    NextDone wake;
    AbandonFlag wake_abandoned;
    {
      std::lock_guard lock(mutex_);
      if (!dropped_) {
        std::uint64_t id = ++next_id_;
        on_cancellation(handler, [weak = std::weak_ptr<StreamState>(self), id]() {
          if (auto state = weak.lock()) {
            state->cancel_yield(id);
          }
        });
        producer_ = YieldDone(std::move(handler));
        producer_id_ = id;
        if (consumer_) {
          wake = std::move(consumer_);
          wake_abandoned = std::move(consumer_abandoned_);
        } else {
          // The consumer's pull was cancelled meanwhile; keep the item for the next.
          buffered_.emplace(std::move(item));
          return;
        }
      }
    }
    if (wake) {
      deliver(std::move(wake), std::move(wake_abandoned), Item(std::move(item)));
    } else {
      YieldDone(std::move(handler))(aborted());
    }
  }

  void finish(std::optional<Error> error) {
    NextDone wake;
    AbandonFlag wake_abandoned;
    Item item;
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      if (consumer_) {
        wake = std::move(consumer_);
        wake_abandoned = std::move(consumer_abandoned_);
        if (error) {
          item = Item(std::unexpected(std::move(*error)));
        }
      } else {
        error_ = std::move(error);
      }
    }
    if (wake) {
      deliver(std::move(wake), std::move(wake_abandoned), std::move(item));
    }
  }

  void drop() {
    std::optional<Task<void>> unstarted;
    std::optional<Result<T>> unread;
    YieldDone producer;
    NextDone consumer;
    TaskHandle task;
    {
      std::lock_guard lock(mutex_);
      dropped_ = true;
      unstarted.swap(body_);
      unread.swap(buffered_);
      producer = std::move(producer_);
      consumer = std::move(consumer_);
      task = task_;
    }
    if (producer) {
      producer(aborted());
    }
    if (consumer) {
      consumer(Ec{}, Item());
    }
    // Also reaches a producer that is inside some other operation.
    task.cancel(boost::asio::cancellation_type::terminal);
  }

private:
  // Gives the consumer its item. A pull cancelled after the item was queued for it
  // hands the item back for the next pull, so nothing is lost to a timeout.
  void deliver(NextDone done, AbandonFlag abandoned, Item item) {
    done.complete_with([weak = this->weak_from_this(), flag = std::move(abandoned), it = std::move(item)]() mutable {
      if (flag->load()) {
        if (auto state = weak.lock()) {
          state->put_back(std::move(it));
        }
        return std::make_tuple(aborted(), Item());
      }
      return std::make_tuple(Ec{}, std::move(it));
    });
  }

  void put_back(Item item) {
    if (!item) {
      return;  // the end: finished_ already says so
    }
    NextDone wake;
    AbandonFlag wake_abandoned;
    {
      std::lock_guard lock(mutex_);
      if (dropped_) {
        return;
      }
      if (!consumer_) {
        buffered_.emplace(std::move(*item));
        return;
      }
      wake = std::move(consumer_);
      wake_abandoned = std::move(consumer_abandoned_);
    }
    deliver(std::move(wake), std::move(wake_abandoned), std::move(item));
  }

  void cancel_next(const AbandonFlag& abandoned) {
    NextDone done;
    {
      std::lock_guard lock(mutex_);
      if (consumer_ && consumer_abandoned_ == abandoned) {
        done = std::move(consumer_);
        consumer_abandoned_.reset();
      }
    }
    if (done) {
      done(aborted(), Item());
    }
  }

  void cancel_yield(std::uint64_t id) {
    YieldDone done;
    {
      std::lock_guard lock(mutex_);
      if (producer_ && producer_id_ == id) {
        done = std::move(producer_);
      }
    }
    if (done) {
      done(aborted());
    }
  }

  std::mutex mutex_;
  Executor executor_;
  std::optional<Task<void>> body_;
  TaskHandle task_;
  std::optional<Result<T>> buffered_;
  NextDone consumer_;
  AbandonFlag consumer_abandoned_;
  YieldDone producer_;
  std::uint64_t producer_id_ = 0;
  std::uint64_t next_id_ = 0;
  bool finished_ = false;
  bool dropped_ = false;
  std::optional<Error> error_;
};

inline Error producer_failure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return Error(std::string("event stream producer failed: ") + e.what());
  } catch (...) {
    return Error("event stream producer failed");
  }
}

template <class T, class R>
Task<void> run_producer(std::shared_ptr<StreamState<T>> state, Task<R> body) {
  std::optional<Error> error;
  try {
    if constexpr (std::is_void_v<R>) {
      co_await std::move(body);
    } else {
      R result = co_await std::move(body);
      if (!result) {
        error = std::move(result.error());
      }
    }
  } catch (const boost::system::system_error& e) {
    if (e.code() != boost::asio::error::operation_aborted) {
      report_task_failure("event stream producer", std::current_exception());
      error = producer_failure(std::current_exception());
    } else if (!state->is_dropped()) {
      error = Error("event stream producer was cancelled");
    }
  } catch (...) {
    report_task_failure("event stream producer", std::current_exception());
    error = producer_failure(std::current_exception());
  }
  state->finish(std::move(error));
}

}  // namespace detail

// The producer's end of an EventStream.
template <class T>
class EventSink {
public:
  // Hands `item` to the consumer and completes at the consumer's next pull. Ends with
  // operation_aborted (an exception under use_awaitable) once the stream is dropped.
  template <class CompletionToken = boost::asio::use_awaitable_t<>>
  auto yield(T item, CompletionToken&& token = {}) const {
    auto initiation = [held = state_](auto handler, T value) mutable {
      auto state = std::move(held);
      state->start_yield(std::move(handler), std::move(value), state);
    };
    return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code)>(
        std::move(initiation), token, std::move(item));
  }

  [[nodiscard]] bool is_dropped() const { return state_->is_dropped(); }

private:
  friend class EventStream<T>;
  explicit EventSink(std::shared_ptr<detail::StreamState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::StreamState<T>> state_;
};

template <class T>
class EventStream {
public:
  // One pull: an item, an error item, or nullopt at the end.
  using Item = std::optional<Result<T>>;

  // An empty stream: next() ends at once.
  EventStream() = default;
  EventStream(EventStream&&) noexcept = default;
  EventStream& operator=(EventStream&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~EventStream() { reset(); }

  // Builds the stream of `producer(EventSink<T>, args...)`, which returns Task<void>
  // or Task<Result<void>>. The arguments move into the producer's frame; pass a
  // function or a lambda without captures (captures do not live in the frame).
  template <class Producer, class... Args>
  static EventStream spawn(const Executor& ex, Producer&& producer, Args... args) {
    auto state = std::make_shared<detail::StreamState<T>>(ex);
    auto body = std::invoke(std::forward<Producer>(producer), EventSink<T>(state), std::move(args)...);
    state->set_body(detail::run_producer<T>(state, std::move(body)));
    return EventStream(std::move(state));
  }

  // Waits for the next item. Honours Asio cancellation (operation_aborted); a
  // cancelled pull takes nothing: its item, even one already on its way, is kept for
  // the following pull.
  template <class CompletionToken = boost::asio::use_awaitable_t<>>
  auto next(CompletionToken&& token = {}) {
    auto initiation = [held = state_](auto handler) mutable {
      auto state = std::move(held);
      if (state) {
        state->start_next(std::move(handler), state);
      } else {
        detail::Completion<boost::system::error_code, Item>(std::move(handler))({}, Item());
      }
    };
    return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code, Item)>(
        std::move(initiation), token);
  }

  // Drops the stream now: the producer stops where it waits.
  void reset() {
    if (auto state = std::move(state_)) {
      state->drop();
    }
  }

private:
  explicit EventStream(std::shared_ptr<detail::StreamState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::StreamState<T>> state_;
};

}  // namespace tovan::async
