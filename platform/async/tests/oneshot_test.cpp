/*
 * Checks a channel that carries a single value, with the sender used from another thread or both
 * ends used in place. Sending consumes the sender, and an end that goes away unused is seen by the
 * other as closed.
 */
#include <tovan/async/first_of.hpp>
#include <tovan/async/oneshot.hpp>

#include "async_test_support.hpp"

#include <string>
#include <thread>

namespace tovan::async {
namespace {

using namespace std::chrono_literals;

class Oneshot : public testing::RuntimeTest {};

Task<std::expected<std::string, ChannelError>> await_value(OneshotReceiver<std::string> rx) {
  auto got = co_await rx.receive();
  co_return got;
}

TEST_F(Oneshot, ValueSentFromAnotherThreadArrives) {
  auto [tx, rx] = make_oneshot<std::string>();
  // The lambda is mutable because send needs a sender it can move from.
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(std::move(tx).send("answer"));
  });
  EXPECT_EQ(run(await_value(std::move(rx))), "answer");
  sender.join();
}

TEST_F(Oneshot, DroppedSenderIsReportedToAWaitingReceiver) {
  auto [tx, rx] = make_oneshot<std::string>();
  std::thread dropper([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(5ms);
    // Destroyed unsent at the closing brace, which is what must wake the waiting receiver.
    OneshotSender<std::string> gone = std::move(tx);
  });
  EXPECT_EQ(run(await_value(std::move(rx))), std::unexpected(ChannelError::closed));
  dropper.join();
}

TEST(OneshotTry, EachSideSeesTheOtherGo) {
  {
    auto [tx, rx] = make_oneshot<int>();
    EXPECT_EQ(rx.try_receive(), std::unexpected(ChannelError::empty));
    EXPECT_TRUE(std::move(tx).send(5));
    // The spent sender may still be called; it refuses the 6 and leaves the 5 for the receiver.
    EXPECT_EQ(std::move(tx).send(6), std::unexpected(ChannelError::closed)) << "a second send";
    EXPECT_EQ(rx.try_receive(), 5);
    // Closed rather than empty, since no further value can come.
    EXPECT_EQ(rx.try_receive(), std::unexpected(ChannelError::closed));
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(std::move(tx).send(1), std::unexpected(ChannelError::closed));
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_receive(), std::unexpected(ChannelError::closed));
  }
}

}  // namespace
}  // namespace tovan::async
