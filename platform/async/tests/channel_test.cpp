/*
 * Checks that channels deliver values in order, lose none and report empty, full or closed at the
 * right moment. The plain tests use only the try calls; the others run coroutines on the fixture's
 * runtime with senders and receivers passed in by value. A channel closes by an explicit close or
 * when its last sender or last receiver is gone, so a test must give up its own copy, by reset or
 * by move, before it can expect the other side to see closed.
 */
#include <tovan/async/channel.hpp>
#include <tovan/async/first_of.hpp>

#include "async_test_support.hpp"

#include <boost/system/system_error.hpp>

#include <string>
#include <vector>

namespace tovan::async {
namespace {

using namespace std::chrono_literals;

class Channel : public testing::RuntimeTest {};

TEST(ChannelTry, BoundedReportsFullEmptyAndClosedWithoutWaiting) {
  auto [tx, rx] = make_channel<int>(2);
  EXPECT_EQ(rx.try_receive(), std::unexpected(ChannelError::empty));
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx.try_send(2));
  EXPECT_EQ(tx.try_send(3), std::unexpected(ChannelError::full));
  EXPECT_EQ(rx.try_receive(), 1);
  EXPECT_TRUE(tx.try_send(4));

  tx.reset();
  // Receivers drain what is buffered before they see the end.
  EXPECT_EQ(rx.try_receive(), 2);
  EXPECT_EQ(rx.try_receive(), 4);
  EXPECT_EQ(rx.try_receive(), std::unexpected(ChannelError::closed));
}

TEST(ChannelTry, SendAfterEveryReceiverIsGoneReportsClosed) {
  auto [tx, rx] = make_unbounded_channel<std::string>();
  // A copy counts as a receiver of its own, so the channel stays open until both are reset.
  auto second = rx;
  rx.reset();
  EXPECT_TRUE(tx.try_send("still one receiver"));
  EXPECT_FALSE(tx.is_closed());
  second.reset();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.try_send("nobody"), std::unexpected(ChannelError::closed));
}

TEST(ChannelTry, UnboundedNeverReportsFullAndCloseLetsReceiversDrain) {
  auto [tx, rx] = make_unbounded_channel<int>();
  for (int i = 0; i < 10000; ++i) {
    ASSERT_TRUE(tx.try_send(i));
  }
  tx.close();
  EXPECT_EQ(tx.try_send(-1), std::unexpected(ChannelError::closed));
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(rx.try_receive(), i);
  }
  EXPECT_EQ(rx.try_receive(), std::unexpected(ChannelError::closed));
}

Task<std::vector<int>> drain(Receiver<int> rx) {
  std::vector<int> got;
  for (;;) {
    auto item = co_await rx.receive();
    if (!item) {
      EXPECT_EQ(item.error(), ChannelError::closed);
      co_return got;
    }
    got.push_back(*item);
  }
}

Task<void> produce(Sender<int> tx, int from, int count) {
  for (int i = from; i < from + count; ++i) {
    auto sent = co_await tx.send(i);
    EXPECT_TRUE(sent);
  }
}

TEST_F(Channel, ManyProducersThroughASmallBufferLoseNothing) {
  auto [tx, rx] = make_channel<int>(1);
  for (int p = 0; p < 4; ++p) {
    runtime.spawn(produce(tx, p * 1000, 1000));
  }
  // Each producer holds its own copy. If this one stayed, the last producer's end would not close
  // the channel and drain would wait forever.
  tx.reset();
  std::vector<int> got = run(drain(std::move(rx)));
  ASSERT_EQ(got.size(), 4000u);
  // Each producer's values arrive in its own order.
  std::vector<int> last(4, -1);
  for (int v : got) {
    // v / 1000 names the producer: 2345 came from producer 2. Starting last at -1 lets producer
    // 0's first value, 0, pass.
    EXPECT_GT(v, last[v / 1000]);
    last[v / 1000] = v;
  }
}

Task<std::vector<std::size_t>> consume_shared(Receiver<int> rx, int consumers) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto [done_tx, done_rx] = make_unbounded_channel<std::size_t>();
  for (int c = 0; c < consumers; ++c) {
    // The lambda captures nothing and takes both ends as parameters, which are kept in the
    // coroutine's frame. Captures would live in the temporary lambda, which is gone at the end of
    // this statement.
    spawn(ex, [](Receiver<int> r, Sender<std::size_t> out) -> Task<void> {
      std::size_t n = 0;
      while (co_await r.receive()) {
        ++n;
      }
      out.try_send(n);
    }(rx, done_tx));
  }
  // Leaves only the consumers' copies, so the loop below ends once every consumer has sent its
  // count.
  done_tx.reset();
  rx.reset();
  std::vector<std::size_t> counts;
  while (auto n = co_await done_rx.receive()) {
    counts.push_back(*n);
  }
  co_return counts;
}

TEST_F(Channel, EveryWaitingReceiverLearnsTheSendersAreGone) {
  auto [tx, rx] = make_channel<int>(4);
  runtime.spawn(produce(tx, 0, 500));
  tx.reset();
  auto counts = run(consume_shared(std::move(rx), 3));
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_EQ(counts[0] + counts[1] + counts[2], 500u);
}

Task<std::expected<void, ChannelError>> send_to_full(Sender<int> tx, Receiver<int> rx) {
  // Fills the only slot, so the second send has to wait.
  EXPECT_TRUE(tx.try_send(1));
  auto ex = co_await boost::asio::this_coro::executor;
  // The receiver goes away while the send waits for room.
  spawn(ex, [](Receiver<int> r) -> Task<void> {
    co_await sleep_for(5ms);
    r.reset();
  }(std::move(rx)));
  auto sent = co_await tx.send(2);
  co_return sent;
}

TEST_F(Channel, WaitingSendReportsClosedWhenTheReceiverDrops) {
  auto [tx, rx] = make_channel<int>(1);
  // Both ends are moved in, since a receiver kept here would hold the channel open and the waiting
  // send would never end.
  EXPECT_EQ(run(send_to_full(std::move(tx), std::move(rx))), std::unexpected(ChannelError::closed));
}

Task<std::vector<int>> cancelled_receive_keeps_order(Sender<int> tx, Receiver<int> rx) {
  auto waited = co_await with_timeout(rx.receive(), 5ms);
  EXPECT_FALSE(waited.has_value());
  // A timed-out receive still queued inside the channel would swallow 1 here and leave the loop
  // without its first value.
  tx.try_send(1);
  tx.try_send(2);
  std::vector<int> got;
  for (int i = 0; i < 2; ++i) {
    auto item = co_await rx.receive();
    got.push_back(item.value_or(-1));
  }
  co_return got;
}

TEST_F(Channel, ACancelledReceiveTakesNothing) {
  auto [tx, rx] = make_unbounded_channel<int>();
  EXPECT_EQ(run(cancelled_receive_keeps_order(tx, rx)), (std::vector<int>{1, 2}));
}

Task<std::vector<int>> race_two_ready_channels(Receiver<int> a, Receiver<int> b) {
  std::vector<int> got;
  bool a_open = true;
  bool b_open = true;
  // Racing stops at the first close, because a closed channel's receive completes at once and
  // could keep winning against the open one.
  while (a_open && b_open) {
    auto either = co_await first_of(a.receive(), b.receive());
    auto& item = either.index() == 0 ? std::get<0>(either) : std::get<1>(either);
    if (item) {
      got.push_back(*item);
    } else {
      (either.index() == 0 ? a_open : b_open) = false;
    }
  }
  Receiver<int>& rest = a_open ? a : b;
  for (;;) {
    auto item = co_await rest.receive();
    if (!item) {
      break;
    }
    got.push_back(*item);
  }
  co_return got;
}

TEST_F(Channel, RacingTwoReceivesNeverLosesAValue) {
  // Both channels always have a value ready, so both receives complete in every race
  // and the loser must hand its value back.
  auto [a_tx, a_rx] = make_unbounded_channel<int>();
  auto [b_tx, b_rx] = make_unbounded_channel<int>();
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(a_tx.try_send(i));
    ASSERT_TRUE(b_tx.try_send(1000 + i));
  }
  a_tx.reset();
  b_tx.reset();
  auto got = run(race_two_ready_channels(std::move(a_rx), std::move(b_rx)));
  ASSERT_EQ(got.size(), 600u);
  int next_a = 0;
  int next_b = 1000;
  // Values below 1000 came from a, the rest from b. Each side must count up without a gap, so a
  // value lost or handed back out of order fails here.
  for (int v : got) {
    if (v < 1000) {
      EXPECT_EQ(v, next_a++);
    } else {
      EXPECT_EQ(v, next_b++);
    }
  }
}

}  // namespace
}  // namespace tovan::async
