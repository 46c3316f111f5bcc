/*
 * Checks what cancelling a source does to its tokens, to callbacks registered through them and to
 * linked sources, then to coroutines waiting on a token. The first group needs no runtime and
 * reads the effect straight after the call. The second runs tasks on the fixture's runtime, where
 * a wait can end in two ways: normally when the source is cancelled, or with operation_aborted
 * when the waiting task itself is cancelled.
 */
#include <tovan/async/cancellation_token.hpp>

#include "async_test_support.hpp"

#include <boost/system/system_error.hpp>

#include <atomic>
#include <thread>
#include <vector>

namespace tovan::async {
namespace {

using testing::eventually;

TEST(CancellationToken, CallbacksRunOnceInOrderAndLateOnesAtOnce) {
  CancellationSource source;
  std::vector<int> calls;
  auto first = source.token().on_cancel([&] { calls.push_back(1); });
  auto removed = source.token().on_cancel([&] { calls.push_back(99); });
  auto second = source.token().on_cancel([&] { calls.push_back(2); });
  // Reset before the cancel, so 99 must stay out of calls while 1 and 2 keep the order they were
  // registered in.
  removed.reset();
  EXPECT_FALSE(source.token().is_cancelled());

  source.cancel();
  // A repeated cancel must run nothing again; otherwise calls would hold {1, 2, 1, 2}.
  source.cancel();
  EXPECT_TRUE(source.token().is_cancelled());
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));

  auto late = source.token().on_cancel([&] { calls.push_back(3); });
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
}

TEST(CancellationToken, DefaultTokenIsNeverCancelled) {
  CancellationToken token;
  bool called = false;
  auto registration = token.on_cancel([&] { called = true; });
  EXPECT_FALSE(token.can_be_cancelled());
  EXPECT_FALSE(token.is_cancelled());
  EXPECT_FALSE(called);
}

TEST(CancellationToken, ParentReachesChildrenButNotTheOtherWay) {
  CancellationSource parent;
  CancellationSource child = parent.child();
  CancellationSource grandchild(child.token());
  CancellationSource sibling = parent.child();

  // Cancelled while the parent is still live, so a cancel that leaked upwards or across to child
  // would show here.
  sibling.cancel();
  EXPECT_FALSE(parent.is_cancelled());
  EXPECT_FALSE(child.is_cancelled());

  parent.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());

  CancellationSource late = parent.child();
  EXPECT_TRUE(late.is_cancelled());
}

TEST(CancellationToken, DroppedChildLeavesParentUsable) {
  CancellationSource parent;
  { CancellationSource child(parent.token()); }
  bool called = false;
  auto registration = parent.token().on_cancel([&] { called = true; });
  parent.cancel();
  EXPECT_TRUE(called);
}

TEST(CancellationToken, DeregisteringWaitsForACallbackRunningElsewhere) {
  CancellationSource source;
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  auto registration = source.token().on_cancel([&] {
    entered = true;
    // Holds the callback open long enough for the reset below to overlap it. A reset that returned
    // without waiting would find finished still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
  });
  std::thread canceller([&] { source.cancel(); });
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
  registration.reset();
  EXPECT_TRUE(finished.load());
  canceller.join();
}

Task<int> wait_for_token(CancellationToken token) {
  co_await token.cancelled();
  co_return 7;
}

Task<bool> wait_is_aborted(CancellationToken token, std::shared_ptr<std::atomic<bool>> waiting) {
  // Raised before the wait so that the test cancels a task that has already started. The flag is
  // shared because the task may outlive the test body if an assertion leaves early.
  waiting->store(true);
  try {
    co_await token.cancelled();
  } catch (const boost::system::system_error& e) {
    // A wait that ends because the source was cancelled throws nothing and falls through to false,
    // so true means the task's own cancellation ended it.
    co_return e.code() == boost::asio::error::operation_aborted;
  }
  co_return false;
}

class AwaitedToken : public testing::RuntimeTest {};

TEST_F(AwaitedToken, WakesWhenCancelledFromAnotherThread) {
  CancellationSource source;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    source.cancel();
  });
  EXPECT_EQ(run(wait_for_token(source.token())), 7);
  canceller.join();
}

TEST_F(AwaitedToken, AlreadyCancelledCompletesAtOnce) {
  CancellationSource source;
  source.cancel();
  EXPECT_EQ(run(wait_for_token(source.token())), 7);
}

Task<void> record_wait(CancellationToken token, std::shared_ptr<std::atomic<bool>> waiting,
    std::shared_ptr<std::atomic<bool>> aborted) {
  aborted->store(co_await wait_is_aborted(token, waiting));
}

TEST_F(AwaitedToken, TaskCancellationEndsTheWaitWithAbort) {
  CancellationSource source;
  auto waiting = std::make_shared<std::atomic<bool>>(false);
  auto aborted = std::make_shared<std::atomic<bool>>(false);
  auto handle = runtime.spawn(record_wait(source.token(), waiting, aborted));
  ASSERT_TRUE(eventually([&] { return waiting->load(); }));
  handle.cancel();
  ASSERT_TRUE(eventually([&] { return handle.finished(); }));
  EXPECT_TRUE(aborted->load());
  // The aborted wait left nothing behind that a later cancel would resume.
  source.cancel();
}

}  // namespace
}  // namespace tovan::async
