// The agent's entry for confirmation answers with a provider that runs its own tools and
// keeps its own waiting permission requests: it is offered the answer first, unless it
// replays the full history; what it declines takes the other paths.

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_test_support.hpp"

namespace tovan::agent {
namespace {

using conversation::ConfirmationOrigin;
using conversation::Permission;
using conversation::PermissionConfirmation;
using testing::AgentFixture;
using testing::ScriptedProvider;

// Plays a provider with its own open requests, each answerable once: taking an answer erases its
// id, so a repeat is declined. The mutex guards the ids and both records, because the test reads
// them from outside the coroutine that writes them.
class PermissionAskingProvider final : public ScriptedProvider {
public:
  PermissionAskingProvider(bool replays_full_history, std::set<std::string> waiting)
      : replays_(replays_full_history), waiting_(std::move(waiting)) {}

  // The provider is its own agent session, so answers offered to that session land in
  // answer_permission_request below.
  provider::AgentSession* agent_session() override { return this; }
  [[nodiscard]] bool replays_full_history() const override { return replays_; }
  provider::Task<bool> answer_permission_request(std::string request_id,
                                                 PermissionConfirmation confirmation) override {
    // There is no co_await below, so the coroutine cannot be suspended while it holds the lock.
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so that declined offers show in asked() too.
    ++asked_;
    // erase returns how many ids it removed: with p-1 waiting, the first answer for p-1 gives 1
    // and is taken, a second gives 0 and is declined.
    if (waiting_.erase(request_id) == 0) {
      co_return false;
    }
    taken_.emplace_back(std::move(request_id), confirmation);
    co_return true;
  }

  int asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  std::vector<std::pair<std::string, PermissionConfirmation>> taken() {
    std::lock_guard lock(mutex_);
    return taken_;
  }

private:
  bool replays_;
  std::mutex mutex_;
  std::set<std::string> waiting_;
  std::vector<std::pair<std::string, PermissionConfirmation>> taken_;
  int asked_ = 0;
};

class ConfirmationEntry : public AgentFixture {
protected:
  Result<> answer(const std::shared_ptr<Agent>& agent, const std::string& session, std::string request,
                  Permission permission) {
    return runtime.block_on(agent->handle_confirmation(session, std::move(request), permission));
  }
};

TEST_F(ConfirmationEntry, AProviderThatAsksItselfTakesTheAnswerOfItsOwnRequest) {
  auto asking = std::make_shared<PermissionAskingProvider>(false, std::set<std::string>{"p-1", "p-2"});
  auto agent = make_agent();
  auto id = new_session();
  install(agent, asking, provider::ModelConfig::for_model("scripted-model"), id);
  auto state = agent->coordinator()->session_state(id);
  state->register_request("p-1");  // as a state-machine turn that showed the request would
  // The same id also waits in the router, so both paths could take this answer and the test can
  // tell which one goes first.
  auto router_waiter = runtime.block_on(agent->coordinator()->router()->register_request(id, "p-1"));

  ASSERT_TRUE(answer(agent, id, "p-1", Permission::Cancel));
  ASSERT_EQ(asking->taken().size(), 1u);
  EXPECT_EQ(asking->taken()[0].first, "p-1");
  EXPECT_EQ(asking->taken()[0].second, (PermissionConfirmation{ConfirmationOrigin::Tool, Permission::Cancel}))
      << "handed on as given: cancel stays cancel";
  EXPECT_EQ(state->decision_of("p-1"), tool_pipeline::ConfirmationState::forwarded());
  EXPECT_FALSE(router_waiter.try_receive().has_value()) << "the provider goes before a waiting tool call";
  EXPECT_TRUE(stored(id).empty()) << "an answer handed to the provider is not stored";
  // By now p-1 is decided in the session state and gone from the provider's waiting set; a second
  // answer must come back as an error.
  EXPECT_EQ(answer(agent, id, "p-1", Permission::AllowOnce).error().message(),
            "tool confirmation request was already answered");

  // A request the turn never registered is taken all the same, and leaves no entry.
  ASSERT_TRUE(answer(agent, id, "p-2", Permission::AllowOnce));
  // Two, not three: p-1 and p-2, without the repeated answer to p-1.
  EXPECT_EQ(asking->taken().size(), 2u);
  EXPECT_FALSE(state->is_registered("p-2"));
}

// Sends two answers through each kind of agent: r-1, for which a tool call waits in the router,
// and x, for which nothing waits there.
TEST_F(ConfirmationEntry, WhatNoProviderTakesGoesToAWaitingToolCallOrIsUnknown) {
  enum class Kind { None, ReplaysFullHistory, Declines };
  struct Case {
    Kind kind;
    int asked;  // offers the provider saw for the two answers below
  };
  for (const Case& c : {Case{Kind::None, 0}, Case{Kind::ReplaysFullHistory, 0}, Case{Kind::Declines, 2}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    std::shared_ptr<Agent> agent;
    // The history-replaying provider has the very request waiting: it must not be asked.
    auto asking = std::make_shared<PermissionAskingProvider>(c.kind == Kind::ReplaysFullHistory,
                                                             c.kind == Kind::ReplaysFullHistory
                                                                 ? std::set<std::string>{"r-1", "x"}
                                                                 : std::set<std::string>{});
    auto id = new_session();
    if (c.kind == Kind::None) {
      // Without install() this agent has no provider; asking exists but stays unconnected, hence
      // its count of 0.
      agent = Agent::create({.sessions = sessions, .extensions = extensions, .session_naming_disabled = true});
    } else {
      agent = make_agent();
      install(agent, asking, provider::ModelConfig::for_model("scripted-model"), id);
    }
    // The waiter must exist before the answer is sent: x, which has none, ends in the error
    // checked below.
    auto waiter = runtime.block_on(agent->coordinator()->router()->register_request(id, "r-1"));

    ASSERT_TRUE(answer(agent, id, "r-1", Permission::AlwaysDeny));
    auto got = waiter.try_receive();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (PermissionConfirmation{ConfirmationOrigin::Tool, Permission::AlwaysDeny}));
    EXPECT_EQ(answer(agent, id, "x", Permission::AllowOnce).error().message(),
              "unknown or stale tool confirmation request x for session " + id);
    // For Declines the waiting set is empty, so r-1 and x are both offered and both refused, which
    // makes 2.
    EXPECT_EQ(asking->asked(), c.asked);
    EXPECT_TRUE(asking->taken().empty());
  }
}

}  // namespace
}  // namespace tovan::agent
