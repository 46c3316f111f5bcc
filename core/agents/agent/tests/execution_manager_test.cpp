/*
 * Exercises ExecutionManager, which keeps one agent per session: caching, eviction, concurrent
 * creation, failed builds, the default provider and cancellation of runs. The tests inject a
 * builder that records its calls in a shared BuildLog, so they can count builds and make chosen
 * ids fail. Most checks pair a call with loaded_session_ids or creation_locks, to show that
 * neither an agent nor a lock is left behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovan/agent/execution_manager.hpp>
#include <tovan/agent/session_run_guard.hpp>
#include <tovan/async/timer.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

using ::testing::ElementsAre;

// Shared by the test and the builder it injects. Ids in failing make the builder return an error;
// the mutex guards both collections while builds may be running.
struct BuildLog {
  std::mutex mutex;
  std::vector<std::string> built;
  std::set<std::string> failing;
};

AgentBuilder counting_builder(std::shared_ptr<BuildLog> log, std::shared_ptr<session::SessionManager> sessions) {
  return [log, sessions](std::string id) -> async::Task<Result<std::shared_ptr<Agent>>> {
    // A slow build lets a second caller arrive meanwhile.
    co_await async::sleep_for(std::chrono::milliseconds(20));
    // Taken only after the sleep, so the lock is not held while the coroutine is suspended and
    // other builds can overlap with this one.
    std::lock_guard lock(log->mutex);
    // Logged before the failure check, so built counts attempts, failed ones included.
    log->built.push_back(id);
    if (log->failing.contains(id)) {
      co_return std::unexpected(Error("cannot build " + id));
    }
    co_return Agent::create({.sessions = sessions});
  };
}

// Starts two requests for the same session and returns both results in the order they finish,
// which need not be the order they were spawned.
async::Task<std::pair<Result<AgentForSession>, Result<AgentForSession>>> two_at_once(ExecutionManager* manager,
                                                                                  std::string id) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto [tx, rx] = async::make_unbounded_channel<Result<AgentForSession>>();
  for (int i = 0; i < 2; ++i) {
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine frame. Captures would live in the temporary lambda, which is gone before the task
    // resumes.
    async::spawn(ex, [](ExecutionManager* m, std::string session, async::Sender<Result<AgentForSession>> out)
                     -> async::Task<void> {
      auto got = co_await m->agent_for_session(session);
      (void)out.try_send(std::move(got));
    }(manager, id, tx));
  }
  // Each task sends exactly once, so two receives are enough, and the dereferences below rely on
  // it.
  auto a = co_await rx.receive();
  auto b = co_await rx.receive();
  co_return std::make_pair(std::move(*a), std::move(*b));
}

class Manager : public AgentFixture {};

TEST_F(Manager, CachesPerSessionEvictsTheLeastRecentlyUsedAndBuildsOnce) {
  auto log = std::make_shared<BuildLog>();
  // Room for two agents, so the third session has to push one out.
  ExecutionManager manager(2, counting_builder(log, sessions));
  auto a = runtime.block_on(manager.agent_for_session("a")).value();
  EXPECT_TRUE(a.created);
  runtime.block_on(manager.agent_for_session("b")).value();
  auto again = runtime.block_on(manager.agent_for_session("a")).value();
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.agent, a.agent);
  // Ids are listed most recently used first: the second request for "a" moved it ahead of "b".
  EXPECT_THAT(manager.loaded_session_ids(), ElementsAre("a", "b"));

  // "b" is least recently used and goes; its creation lock goes with it.
  runtime.block_on(manager.agent_for_session("c")).value();
  EXPECT_THAT(manager.loaded_session_ids(), ElementsAre("c", "a"));
  EXPECT_EQ(manager.creation_locks(), 2u);
  auto rebuilt = runtime.block_on(manager.agent_for_session("b")).value();
  // Being created again shows that "b" was really evicted; a cached agent would report created as
  // false.
  EXPECT_TRUE(rebuilt.created);

  // Two callers for one new session: one build, one agent.
  auto [first, second] = runtime.block_on(two_at_once(&manager, "d"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->agent, second->agent);
  // Exactly one of the two callers is told that it created the agent; which one depends on timing,
  // so only the difference is checked.
  EXPECT_NE(first->created, second->created);
  std::lock_guard lock(log->mutex);
  EXPECT_EQ(std::count(log->built.begin(), log->built.end(), "d"), 1);
}

TEST_F(Manager, FailedBuildIsNotCachedAndDefaultProviderFillsIn) {
  auto log = std::make_shared<BuildLog>();
  log->failing.insert("bad");
  ExecutionManager manager(std::nullopt, counting_builder(log, sessions));
  // With no capacity given the manager falls back to 100.
  EXPECT_EQ(manager.capacity(), 100u);
  auto failed = runtime.block_on(manager.agent_for_session("bad"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "cannot build bad");
  // A failed build leaves neither a cached agent nor a creation lock, so a later request starts
  // afresh.
  EXPECT_TRUE(manager.loaded_session_ids().empty());
  EXPECT_EQ(manager.creation_locks(), 0u);

  // The default provider is installed for the session and recorded on it.
  manager.set_default_provider(provider, provider::ModelConfig::for_model("m"));
  // The session must exist in the store, because the provider choice is written to it while the
  // agent is being set up.
  auto good = new_session();
  auto ok = runtime.block_on(manager.agent_for_session(good)).value();
  ASSERT_TRUE(ok.agent->provider());
  EXPECT_EQ(*ok.agent->provider(), provider);
  auto stored = runtime.block_on(sessions->get_session(good, false)).value();
  EXPECT_EQ(stored.provider_name, "scripted");
  ASSERT_TRUE(stored.model_config);
  EXPECT_EQ(stored.model_config->model_name, "m");

  auto token = manager.begin_operation(good);
  manager.remove_session(good);
  // Removing a session also cancels the operation running on it, besides dropping its agent.
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(manager.loaded_session_ids().empty());

  // A session the default provider cannot be recorded on gets no agent.
  auto unrecorded = runtime.block_on(manager.agent_for_session("no-such-session"));
  // The builder itself succeeds for this id, as it is not in failing. The error comes from storing
  // the provider, and the agent already built must not stay cached.
  ASSERT_FALSE(unrecorded);
  EXPECT_NE(unrecorded.error().message().find("Failed to persist provider config to session"), std::string::npos)
      << unrecorded.error().message();
  EXPECT_TRUE(manager.loaded_session_ids().empty());
  EXPECT_EQ(manager.creation_locks(), 0u);
}

TEST_F(Manager, EnsuringAnAgentLoadsItOrReportsTheBuildError) {
  auto log = std::make_shared<BuildLog>();
  log->failing.insert("bad");
  ExecutionManager manager(std::nullopt, counting_builder(log, sessions));
  ASSERT_TRUE(runtime.block_on(manager.ensure_session_agent("good")));
  EXPECT_THAT(manager.loaded_session_ids(), ElementsAre("good"));
  auto failed = runtime.block_on(manager.ensure_session_agent("bad"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "cannot build bad");
  // The failed "bad" build leaves the agent already loaded for "good" in place.
  EXPECT_THAT(manager.loaded_session_ids(), ElementsAre("good"));
}

TEST_F(Manager, AnAbandonedRunGuardFreesTheSessionAndADisarmedOneLeavesItToItsOwner) {
  auto manager = std::make_shared<ExecutionManager>(std::nullopt, counting_builder(std::make_shared<BuildLog>(), sessions));
  // A token still registered is replaced (and cancelled) by the next run; a released one is not.
  auto first = manager->begin_operation("s");
  { SessionRunGuard guard("s", manager); }
  // The guard's destructor has already released the first token, so this run finds nothing to
  // replace and first stays uncancelled.
  manager->begin_operation("s");
  EXPECT_FALSE(first.is_cancelled());

  auto second = manager->begin_operation("t");
  {
    SessionRunGuard guard("t", manager);
    // After disarm the destructor leaves the token registered, which the next begin_operation
    // reveals by cancelling second.
    guard.disarm();
  }
  manager->begin_operation("t");
  EXPECT_TRUE(second.is_cancelled());
}

TEST_F(Manager, TheCallerSessionLoadsWithoutMessagesOrNamesTheFailure) {
  std::string id = new_session();
  auto loaded = runtime.block_on(orchestrator::load_caller_session(sessions, id));
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->id, id);
  // Reading without messages leaves conversation unset, which differs from a conversation that is
  // empty.
  EXPECT_FALSE(loaded->conversation);
  auto missing = runtime.block_on(orchestrator::load_caller_session(sessions, "nope"));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), ::testing::StartsWith("Failed to get caller session: "));
}

}  // namespace
}  // namespace tovan::agent::testing
