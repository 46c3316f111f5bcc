/*
 * Checks how first_of picks a winner among several waits, and how with_timeout and until_cancelled
 * give either a value or the reason there is none. Each race sits in a small coroutine that the
 * fixture runs to its end, and the winner's index tells which wait finished. Hour-long sleeps
 * serve as losers, so a test ends quickly only if they are cancelled.
 */
#include <tovan/async/channel.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/async/timer.hpp>

#include "async_test_support.hpp"

#include <stdexcept>
#include <thread>

namespace tovan::async {
namespace {

using namespace std::chrono_literals;

class FirstOf : public testing::RuntimeTest {};

Task<std::size_t> ready_item_versus_cancelled_token(CancellationToken token, Receiver<int> rx) {
  auto winner = co_await first_of(token, rx.receive());
  co_return winner.index();
}

TEST_F(FirstOf, AnAlreadyCancelledTokenBeatsAReadyItemEveryTime) {
  auto [tx, rx] = make_unbounded_channel<int>();
  CancellationSource source;
  source.cancel();
  for (int round = 0; round < 50; ++round) {
    // Puts in one item per round and takes the same one back out below, so each round starts with
    // exactly one ready item.
    ASSERT_TRUE(tx.try_send(round));
    ASSERT_EQ(run(ready_item_versus_cancelled_token(source.token(), rx)), 0u) << "round " << round;
    // The receive never started, so the item is still there.
    ASSERT_EQ(rx.try_receive(), round);
  }
}

Task<std::size_t> token_versus_long_sleep(CancellationToken token) {
  auto winner = co_await first_of(token, sleep_for(1h));
  co_return winner.index();
}

TEST_F(FirstOf, ATokenCancelledDuringTheWaitWins) {
  CancellationSource source;
  std::thread canceller([&] {
    std::this_thread::sleep_for(10ms);
    source.cancel();
  });
  EXPECT_EQ(run(token_versus_long_sleep(source.token())), 0u);
  canceller.join();
}

Task<std::size_t> two_timers() {
  // The shortest sleep is in the middle, so index 1 cannot come from simply picking the first or
  // last argument.
  auto winner = co_await first_of(sleep_for(1h), sleep_for(1ms), sleep_for(2h));
  co_return winner.index();
}

TEST_F(FirstOf, TheFirstToFinishWinsAndTheOthersAreCancelled) {
  // Returning at all shows the hour-long timers were cancelled and awaited.
  EXPECT_EQ(run(two_timers()), 1u);
}

Task<int> value_after(std::chrono::milliseconds delay, int value) {
  co_await sleep_for(delay);
  co_return value;
}

Task<void> throw_soon() {
  co_await sleep_for(1ms);
  throw std::runtime_error("winner failed");
}

// A void contestant takes std::monostate as its place in the variant. No value is returned here,
// since the winner throws.
Task<std::variant<int, std::monostate>> failing_winner() {
  auto winner = co_await first_of(value_after(1h, 1), throw_soon());
  co_return winner;
}

TEST_F(FirstOf, AWinnersExceptionIsRethrown) { EXPECT_THROW(run(failing_winner()), std::runtime_error); }

Task<std::expected<int, TimedOut>> timeout_case(std::chrono::milliseconds work, std::chrono::milliseconds limit) {
  auto result = co_await with_timeout(value_after(work, 5), limit);
  co_return result;
}

TEST_F(FirstOf, WithTimeoutGivesTheValueOrTimedOut) {
  EXPECT_EQ(run(timeout_case(0ms, 1h)), 5);
  EXPECT_EQ(run(timeout_case(1h, 1ms)), std::unexpected(TimedOut{}));
}

Task<std::expected<int, Cancelled>> until_case(CancellationToken token) {
  auto result = co_await until_cancelled(token, value_after(1ms, 9));
  co_return result;
}

TEST_F(FirstOf, UntilCancelledGivesTheValueOrCancelled) {
  CancellationSource source;
  EXPECT_EQ(run(until_case(source.token())), 9);
  source.cancel();
  // The work would need 1ms, but the token is already cancelled, so the race is decided before the
  // value exists.
  EXPECT_EQ(run(until_case(source.token())), std::unexpected(Cancelled{}));
}

}  // namespace
}  // namespace tovan::async
