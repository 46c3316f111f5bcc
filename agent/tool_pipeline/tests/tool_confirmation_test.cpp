/*
 * Checks two ways of waiting for the answer to a tool confirmation. ToolConfirmationRouter passes
 * an answer to a one-shot receiver found by session and request id, while SessionConfirmationState
 * keeps a table of decisions and ends a wait when nothing in it is pending.
 * ToolConfirmationCoordinator hands out one such table per session and allows a session one active
 * turn at a time. In both designs a request must be registered before it can be answered. The
 * coroutine tests use short sleeps to let time pass before an answer or a cancellation.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "tovan/async/runtime.hpp"
#include "tovan/async/timer.hpp"
#include "tovan/tool_pipeline/tool_confirmation_coordinator.hpp"
#include "tovan/tool_pipeline/tool_confirmation_router.hpp"

namespace tovan::tool_pipeline {
namespace {

using namespace std::chrono_literals;
using Kind = ConfirmationState::Kind;

TEST(ToolConfirmationRouter, AnAnswerReachesItsWaiterWithNoTimeOutAndCancelStaysCancel) {
  async::Runtime rt({.worker_threads = 2});
  ToolConfirmationRouter router;
  // The router is passed by reference, which holds because block_on does not return until the
  // coroutine has finished.
  auto got = rt.block_on([](ToolConfirmationRouter& r) -> async::Task<std::expected<PermissionConfirmation, async::ChannelError>> {
    auto rx = co_await r.register_request("s", "req");
    // Nothing times the waiter out: the answer may come much later.
    co_await async::sleep_for(50ms);
    // The answer is delivered before receive is called. The one-shot channel keeps the value until
    // then, so it is not lost.
    bool delivered = co_await r.deliver("s", "req", {ConfirmationOrigin::Tool, Permission::Cancel});
    EXPECT_TRUE(delivered);
    co_return co_await rx.receive();
  }(router));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->permission, Permission::Cancel);
  // Delivering an answer removes its entry, so nothing is left pending.
  EXPECT_EQ(rt.block_on(router.pending_count()), 0u);
}

TEST(ToolConfirmationRouter, ReRegisteringClosesTheFirstWaiterAndUnknownKeysAreNotDelivered) {
  async::Runtime rt({.worker_threads = 2});
  ToolConfirmationRouter router;
  rt.block_on([](ToolConfirmationRouter& r) -> async::Task<void> {
    auto first = co_await r.register_request("s", "req");
    // The second registration takes over the key. The first receiver then gets an error instead of
    // waiting for an answer that can no longer reach it.
    auto second = co_await r.register_request("s", "req");
    auto closed = co_await first.receive();
    EXPECT_FALSE(closed.has_value());
    // The session is part of the key, so the same request id under another session finds no
    // waiter.
    EXPECT_FALSE(co_await r.deliver("other", "req", {}));
    EXPECT_TRUE(co_await r.deliver("s", "req", {}));
    EXPECT_TRUE((co_await second.receive()).has_value());
  }(router));
}

TEST(ToolConfirmationRouter, AGoneWaiterIsNotDeliveredAndIsSweptOnTheNextRegistration) {
  async::Runtime rt({.worker_threads = 2});
  ToolConfirmationRouter router;
  rt.block_on([](ToolConfirmationRouter& r) -> async::Task<void> {
    { auto dropped = co_await r.register_request("s", "gone"); }
    // The receiver was destroyed at the end of the scope above, so deliver reports false and does
    // not accept an answer nobody can read.
    EXPECT_FALSE(co_await r.deliver("s", "gone", {}));
    { auto dropped = co_await r.register_request("s", "gone2"); }
    auto kept = co_await r.register_request("s", "kept");
    // Registering "kept" removed the abandoned "gone2" entry; without that sweep the count would
    // be 2.
    EXPECT_EQ(co_await r.pending_count(), 1u);
  }(router));
}

TEST(ToolConfirmationRouter, CancellingASessionClosesOnlyItsWaitersAndAnswersNeedNoCoroutine) {
  async::Runtime rt({.worker_threads = 2});
  ToolConfirmationRouter router;
  // register_wait, answer and pending are plain calls that do the work of register_request,
  // deliver and pending_count without a co_await.
  auto s_a = router.register_wait("s", "a");
  auto s_b = router.register_wait("s", "b");
  auto t_a = router.register_wait("t", "a");
  router.cancel_session("s");
  EXPECT_EQ(router.pending(), 1u);
  // Cancelling the session removed this entry, so a late answer is reported as undelivered.
  EXPECT_FALSE(router.answer("s", "a", {}));
  EXPECT_TRUE(router.answer("t", "a", {ConfirmationOrigin::Tool, Permission::AlwaysAllow}));
  EXPECT_FALSE(router.answer("t", "a", {}));  // the entry went with its answer
  using Received = std::expected<PermissionConfirmation, async::ChannelError>;
  // Takes the receiver by reference; the receivers are named locals that outlive the block_on
  // calls below.
  auto receive = [](async::OneshotReceiver<PermissionConfirmation>& rx) -> async::Task<Received> {
    co_return co_await rx.receive();
  };
  EXPECT_FALSE(rt.block_on(receive(s_a)).has_value());
  EXPECT_FALSE(rt.block_on(receive(s_b)).has_value());
  auto answered = rt.block_on(receive(t_a));
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->permission, Permission::AlwaysAllow);
}

TEST(SessionConfirmationState, DecisionTableTransitions) {
  SessionConfirmationState state;
  EXPECT_FALSE(state.is_registered("a"));
  // A decision for an unknown id is an error and does not register the request on the side.
  EXPECT_EQ(state.record_decision("a", ConfirmationState::forwarded()).error().message(),
            "tool confirmation request is no longer active");
  state.register_request("a");
  EXPECT_TRUE(state.is_registered("a"));
  EXPECT_EQ(state.decision_of("a"), std::nullopt);  // pending reads as nothing
  ASSERT_TRUE(state.record_decision("a", ConfirmationState::decided(Permission::DenyOnce)));
  state.register_request("a");  // keeps the recorded answer
  EXPECT_EQ(state.decision_of("a"), ConfirmationState::decided(Permission::DenyOnce));
  // The first answer is final: a decided request cannot go back to forwarded.
  EXPECT_EQ(state.record_decision("a", ConfirmationState::forwarded()).error().message(),
            "tool confirmation request was already answered");
  state.clear();
  EXPECT_FALSE(state.is_registered("a"));
  EXPECT_EQ(state.decision_of("a"), std::nullopt);
}

TEST(SessionConfirmationState, OneTurnAtATimeAndReleasingTheTurnClearsTheTable) {
  ToolConfirmationCoordinator coordinator;
  auto state = coordinator.session_state("s");
  // One session id must give the same state object, or two callers could each hold a turn for that
  // session.
  EXPECT_EQ(state, coordinator.session_state("s"));
  EXPECT_NE(state, coordinator.session_state("t"));
  {
    // The permit lives in this variable. Leaving the inner scope destroys it, which frees the turn
    // and clears the table, so "r" is no longer registered afterwards.
    auto turn = state->try_begin_turn();
    ASSERT_TRUE(turn);
    state->register_request("r");
    auto second = state->try_begin_turn();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "session already has an active turn");
  }
  EXPECT_FALSE(state->is_registered("r"));
  // The permit returned here is a temporary, released at the end of the statement. Otherwise the
  // coordinator could not take the same session's permit next.
  EXPECT_TRUE(state->try_begin_turn());
  // The coordinator's own entry takes the same per-session permit.
  auto held = coordinator.try_begin_turn("s");
  ASSERT_TRUE(held);
  EXPECT_FALSE(coordinator.try_begin_turn("s"));
  EXPECT_TRUE(coordinator.try_begin_turn("t"));
}

TEST(SessionConfirmationState, WaitEndsOnlyWhenNothingIsPending) {
  async::Runtime rt({.worker_threads = 2});
  auto state = std::make_shared<SessionConfirmationState>();
  state->register_request("a");
  state->register_request("b");
  auto outcome = rt.block_on([](std::shared_ptr<SessionConfirmationState> s) -> async::Task<Result<WaitOutcome>> {
    auto ex = co_await boost::asio::this_coro::executor;
    // Answers arrive from a separate task while the wait below is running. After about 20 ms "a"
    // is forwarded but "b" is still pending, so the wait goes on; about 20 ms later "b" is decided
    // and the wait ends. One decided entry makes the outcome Decided even though the other was
    // forwarded.
    async::spawn(ex, [](std::shared_ptr<SessionConfirmationState> s) -> async::Task<void> {
      co_await async::sleep_for(20ms);
      (void)s->record_decision("a", ConfirmationState::forwarded());
      co_await async::sleep_for(20ms);
      (void)s->record_decision("b", ConfirmationState::decided(Permission::AllowOnce));
    }(s));
    co_return co_await s->wait_until_answered({});
  }(state));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, WaitOutcome::Decided);
  EXPECT_FALSE(state->is_registered("a")) << "a decided batch clears the table";

  state->register_request("c");
  ASSERT_TRUE(state->record_decision("c", ConfirmationState::forwarded()));
  // The only entry is already forwarded, so nothing is pending when the wait starts. With no
  // decision in the table the outcome is Forwarded.
  EXPECT_EQ(rt.block_on(state->wait_until_answered({})).value(), WaitOutcome::Forwarded);
}

TEST(SessionConfirmationState, AnEmptyTableKeepsWaitingUntilCancelled) {
  async::Runtime rt({.worker_threads = 2});
  auto state = std::make_shared<SessionConfirmationState>();
  async::CancellationSource source;
  auto outcome = rt.block_on([](std::shared_ptr<SessionConfirmationState> s,
                                async::CancellationSource& src) -> async::Task<Result<WaitOutcome>> {
    auto ex = co_await boost::asio::this_coro::executor;
    async::spawn(ex, [](async::CancellationSource& c) -> async::Task<void> {
      co_await async::sleep_for(30ms);
      c.cancel();
    }(src));
    // An empty table has nothing pending, yet it does not count as answered. Only the cancellation
    // after 30 ms ends this wait, and it does so as an error, not as a WaitOutcome.
    co_return co_await s->wait_until_answered(src.token());
  }(state, source));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "state-machine turn cancelled");
}

}  // namespace
}  // namespace tovan::tool_pipeline
