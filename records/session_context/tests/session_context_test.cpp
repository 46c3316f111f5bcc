/*
 * Checks that the session id follows the work it was given to, across suspensions, nested scopes
 * and tasks sharing a thread, and that results, exceptions and stop requests pass through the
 * scope. observe() samples the id around real timer waits, and the tests compare the samples with
 * the id that should be in force.
 */
#include "tovan/session_context/session_context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tovan/async/first_of.hpp"
#include "tovan/async/oneshot.hpp"
#include "tovan/async/runtime.hpp"
#include "tovan/async/timer.hpp"

namespace tovan::session_context {
namespace {

using namespace std::chrono_literals;

// What the work saw before and after each of its suspension points.
async::Task<std::vector<SessionId>> observe(int steps) {
  std::vector<SessionId> seen;
  for (int i = 0; i < steps; ++i) {
    seen.push_back(current_session_id());
    // A real suspension: the worker can run other tasks here, which is when an id leaking between
    // them would show.
    co_await async::sleep_for(1ms);
  }
  seen.push_back(current_session_id());
  co_return seen;
}

TEST(SessionContext, OutsideAnyScopeThereIsNoId) { EXPECT_EQ(current_session_id(), std::nullopt); }

TEST(SessionContext, TheIdIsSeenAcrossSuspensionsAndGoneAfterwards) {
  async::Runtime rt({.worker_threads = 1});
  auto outcome = rt.block_on([]() -> async::Task<std::pair<std::vector<SessionId>, SessionId>> {
    auto seen = co_await with_session_id("s1", observe(3));
    // Read in the same coroutine after the scope has ended, to show that the id was taken back.
    co_return std::pair{seen, current_session_id()};
  }());
  // Three steps give four samples: one before each wait and one at the end.
  EXPECT_EQ(outcome.first, (std::vector<SessionId>(4, std::string("s1"))));
  EXPECT_EQ(outcome.second, std::nullopt);
}

TEST(SessionContext, ScopesNestAndAnAbsentIdHidesTheOuterOne) {
  async::Runtime rt({.worker_threads = 1});
  auto seen = rt.block_on([]() -> async::Task<std::vector<SessionId>> {
    co_return co_await with_session_id("outer", []() -> async::Task<std::vector<SessionId>> {
      std::vector<SessionId> out;
      out.push_back(current_session_id());
      auto inner = co_await with_session_id("inner", observe(1));
      out.insert(out.end(), inner.begin(), inner.end());
      out.push_back(current_session_id());
      auto hidden = co_await with_session_id(std::nullopt, observe(1));
      out.insert(out.end(), hidden.begin(), hidden.end());
      out.push_back(current_session_id());
      co_return out;
    }());
  }());
  // observe(1) gives two samples, hence the pairs; the second and third "outer" show the id
  // restored after each inner scope.
  std::vector<SessionId> expected{"outer", "inner", "inner", "outer", std::nullopt, std::nullopt, "outer"};
  EXPECT_EQ(seen, expected);
}

TEST(SessionContext, TasksInterleavedOnOneThreadEachSeeTheirOwn) {
  async::Runtime rt({.worker_threads = 1});
  auto both = rt.block_on([]() -> async::Task<std::pair<std::vector<SessionId>, std::vector<SessionId>>> {
    auto [tx, rx] = async::make_oneshot<std::vector<SessionId>>();
    auto ex = co_await boost::asio::this_coro::executor;
    // The sender goes in as a parameter because the coroutine keeps its parameters, while a
    // capture would die with the temporary lambda.
    async::spawn(ex, [](async::OneshotSender<std::vector<SessionId>> out) -> async::Task<void> {
      auto seen = co_await with_session_id("a", observe(5));
      (void)std::move(out).send(std::move(seen));
    }(std::move(tx)));
    // Runs while the spawned task has its own timer waits, so the two can alternate on the one
    // worker.
    auto b = co_await with_session_id("b", observe(5));
    auto a = co_await rx.receive();
    co_return std::pair{a.value(), b};
  }());
  EXPECT_EQ(both.first, (std::vector<SessionId>(6, std::string("a"))));
  EXPECT_EQ(both.second, (std::vector<SessionId>(6, std::string("b"))));
}

TEST(SessionContext, TheWorksOutputAndFailuresPassThrough) {
  async::Runtime rt({.worker_threads = 2});
  int v = rt.block_on(with_session_id("s", []() -> async::Task<int> { co_return 42; }()));
  EXPECT_EQ(v, 42);
  EXPECT_THROW(rt.block_on(with_session_id("s", []() -> async::Task<int> {
                 throw std::runtime_error("boom");
                 // Never reached, yet it makes the lambda a coroutine; without it the throw would
                 // happen at the call, before any scope exists.
                 co_return 0;
               }())),
               std::runtime_error);
}

// A task asked to stop (the runtime's shutdown asks first, before it cancels terminally)
// must see the request inside the scope too, or its exit waits out the whole grace.
TEST(SessionContext, AStopRequestReachesTheWorkInsideTheScope) {
  async::Runtime rt({.worker_threads = 1});
  auto ended = rt.block_on([]() -> async::Task<bool> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [tx, rx] = async::make_oneshot<bool>();
    auto task = async::spawn(ex, [](async::OneshotSender<bool> out) -> async::Task<void> {
      struct Report {
        async::OneshotSender<bool> out;
        // Sent from a destructor, so that leaving by an exception reports too.
        ~Report() { (void)std::move(out).send(true); }
      } report{std::move(out)};
      co_await with_session_id("s", async::sleep_for(std::chrono::hours(1)));
    }(std::move(tx)));
    // Gives the task time to reach its hour-long sleep before the request comes.
    co_await async::sleep_for(1ms);
    task.cancel(boost::asio::cancellation_type::total);
    // Only a hang is ruled out here: the bound is far beyond any delivery.
    auto got = co_await async::with_timeout(rx.receive(), std::chrono::seconds(30));
    task.cancel(boost::asio::cancellation_type::terminal);
    // Two levels: the wait did not time out, and the channel delivered a value.
    co_return got.has_value() && got->has_value();
  }());
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace tovan::session_context
