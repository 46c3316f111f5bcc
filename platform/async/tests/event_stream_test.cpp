/*
 * Checks a stream whose producer coroutine advances only as the consumer pulls, and what becomes
 * of the producer and its items when a pull is abandoned or the stream is dropped. Tests spawn one
 * of the producers on the fixture's runtime and pull from a coroutine of their own. A Probe shared
 * by both sides counts the items begun and records the end of the producer's guard, which tells
 * how far the producer got and whether it was unwound.
 */
#include <tovan/async/event_stream.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/async/timer.hpp>

#include "async_test_support.hpp"

#include <tovan/async/channel.hpp>

#include <atomic>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovan::async {
namespace {

using testing::eventually;
using namespace std::chrono_literals;

struct Probe {
  std::atomic<int> produced{0};
  std::atomic<bool> guard_ran{false};
};

struct Guard {
  std::shared_ptr<Probe> probe;
  explicit Guard(std::shared_ptr<Probe> p) : probe(std::move(p)) {}
  // The moved-from guard is left with a null probe, so moving one never reports that it ran.
  Guard(Guard&& other) noexcept = default;
  ~Guard() {
    if (probe) {
      probe->guard_ran = true;
    }
  }
};

Task<Result<void>> numbers(EventSink<int> out, int count, std::shared_ptr<Probe> probe) {
  Guard guard(probe);
  for (int i = 0; i < count; ++i) {
    // Counted before the yield, so produced includes the item the producer is suspended on.
    ++probe->produced;
    co_await out.yield(i);
  }
  co_return Result<void>{};
}

// Never returns: the loop ends only when the stream is dropped, which unwinds the frame and runs
// the guard.
Task<Result<void>> forever(EventSink<int> out, std::shared_ptr<Probe> probe) {
  Guard guard(probe);
  for (int i = 0;; ++i) {
    ++probe->produced;
    co_await out.yield(i);
  }
}

// Collects every pull, errors as "error: <message>".
template <class T>
Task<std::vector<std::string>> collect(EventStream<T> stream) {
  std::vector<std::string> seen;
  // A pull has two layers: an empty outer value is the end of the stream, while a present one
  // holds either an item or an error.
  while (auto item = co_await stream.next()) {
    if (*item) {
      seen.push_back(std::to_string(**item));
    } else {
      seen.push_back("error: " + item->error().message());
    }
  }
  // The end stays the end.
  auto again = co_await stream.next();
  EXPECT_FALSE(again.has_value());
  co_return seen;
}

class Stream : public testing::RuntimeTest {
protected:
  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  // A hook set by a test may capture its locals by reference, so it must not stay installed after
  // the test.
  void TearDown() override { set_task_failure_hook(nullptr); }
};

TEST_F(Stream, DeliversItemsInOrderThenEnds) {
  auto stream = EventStream<int>::spawn(runtime.executor(), numbers, 3, probe);
  EXPECT_EQ(run(collect(std::move(stream))), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_TRUE(probe->guard_ran.load());
}

TEST_F(Stream, EmptyStreamEndsAtOnce) {
  EXPECT_TRUE(run(collect(EventStream<int>())).empty());
}

Task<int> pull_one(EventStream<int>* stream) {
  auto item = co_await stream->next();
  co_return item && *item ? **item : -1;
}

TEST_F(Stream, ProducerRunsOnlyAsTheConsumerPulls) {
  auto stream = EventStream<int>::spawn(runtime.executor(), forever, probe);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(probe->produced.load(), 0) << "started before the first pull";
  EXPECT_EQ(run(pull_one(&stream)), 0);
  EXPECT_EQ(run(pull_one(&stream)), 1);
  std::this_thread::sleep_for(20ms);
  // After two pulls the producer is suspended in its second yield; a count of 3 would mean it went
  // on without being asked.
  EXPECT_EQ(probe->produced.load(), 2) << "ran ahead of the consumer";
}

TEST_F(Stream, DroppedStreamStopsItsProducerAtItsWait) {
  {
    auto stream = EventStream<int>::spawn(runtime.executor(), forever, probe);
    EXPECT_EQ(run(pull_one(&stream)), 0);
    EXPECT_EQ(run(pull_one(&stream)), 1);
  }
  // The producer may unwind after the drop has returned, so its guard is waited for. The count
  // then shows that the drop did not let it begin a third item.
  ASSERT_TRUE(eventually([&] { return probe->guard_ran.load(); }));
  EXPECT_EQ(probe->produced.load(), 2);
  EXPECT_TRUE(eventually([&] { return runtime.task_count() == 0; }));
}

TEST_F(Stream, DroppedBeforeTheFirstPullNeverRunsTheProducer) {
  { auto stream = EventStream<int>::spawn(runtime.executor(), forever, probe); }
  // The producer's frame (holding the guard it was given) is destroyed unrun.
  EXPECT_EQ(probe->produced.load(), 0);
  // One owner left, the fixture, shows that the copy handed to the producer is gone.
  EXPECT_EQ(probe.use_count(), 1);
}

Task<Result<void>> slow_then_item(EventSink<int> out, std::shared_ptr<Probe> probe) {
  Guard guard(probe);
  co_await sleep_for(30ms);
  ++probe->produced;
  co_await out.yield(7);
  // Would wait here for an hour unless stopped.
  co_await sleep_for(1h);
  co_return Result<void>{};
}

Task<std::vector<int>> timed_out_pull_then_retry(EventStream<int>* stream) {
  std::vector<int> seen;
  // The limit is far shorter than the producer's 30ms sleep, so this pull gives up before there is
  // an item and records 0.
  auto first = co_await with_timeout(stream->next(), 1ms);
  seen.push_back(first.has_value() ? 1 : 0);
  // The item the producer yields after the abandoned pull is not lost.
  auto second = co_await stream->next();
  seen.push_back(second && *second ? **second : -1);
  co_return seen;
}

TEST_F(Stream, TimedOutPullKeepsTheLateItemAndDropStopsAProducerInAnotherWait) {
  {
    auto stream = EventStream<int>::spawn(runtime.executor(), slow_then_item, probe);
    EXPECT_EQ(run(timed_out_pull_then_retry(&stream)), (std::vector<int>{0, 7}));
    // The next pull puts the producer into its long sleep; the drop must end it.
    auto third = run(with_timeout(stream.next(), 5ms));
    EXPECT_FALSE(third.has_value());
  }
  ASSERT_TRUE(eventually([&] { return probe->guard_ran.load(); }));
}

Task<std::vector<int>> race_pulls_against_ready_values(EventStream<int> stream, Receiver<int> ready) {
  std::vector<int> from_stream;
  // Both sides are always ready, so the loser of every round got its value and must
  // keep it. An error item is recorded as -1.
  for (int round = 0; round < 200; ++round) {
    auto either = co_await first_of(stream.next(), ready.receive());
    if (either.index() == 0) {
      auto& item = std::get<0>(either);
      if (!item) {
        co_return from_stream;
      }
      from_stream.push_back(*item ? **item : -1);
    }
  }
  // Takes what the races left over, so the result is the full 0 to 49 only if no losing pull
  // dropped an item.
  while (auto item = co_await stream.next()) {
    from_stream.push_back(*item ? **item : -1);
  }
  co_return from_stream;
}

TEST_F(Stream, APullThatLosesARaceKeepsItsItem) {
  auto [tx, rx] = make_unbounded_channel<int>();
  // One value for each of the 200 rounds, so the receive is ready every time even if it wins them
  // all.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(tx.try_send(i));
  }
  auto stream = EventStream<int>::spawn(runtime.executor(), numbers, 50, probe);
  std::vector<int> expected(50);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(run(race_pulls_against_ready_values(std::move(stream), std::move(rx))), expected);
}

Task<Result<void>> fails_after_one(EventSink<int> out) {
  co_await out.yield(1);
  co_return fail("provider went away");
}

Task<void> throws_after_one(EventSink<int> out) {
  co_await out.yield(1);
  throw std::runtime_error("bug in producer");
}

TEST_F(Stream, ProducerFailuresArriveAsAnErrorItemBeforeTheEnd) {
  std::atomic<int> reports{0};
  set_task_failure_hook([&](std::string_view, std::string_view) { ++reports; });
  auto failing = EventStream<int>::spawn(runtime.executor(), fails_after_one);
  EXPECT_EQ(run(collect(std::move(failing))), (std::vector<std::string>{"1", "error: provider went away"}));
  // A failure the producer returns is an ordinary result and goes only to the consumer; an
  // exception that escapes it is also reported to the hook, once.
  EXPECT_EQ(reports.load(), 0);

  auto throwing = EventStream<int>::spawn(runtime.executor(), throws_after_one);
  EXPECT_EQ(run(collect(std::move(throwing))),
      (std::vector<std::string>{"1", "error: event stream producer failed: bug in producer"}));
  EXPECT_EQ(reports.load(), 1);
}

}  // namespace
}  // namespace tovan::async
