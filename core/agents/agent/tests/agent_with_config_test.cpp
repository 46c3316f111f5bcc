/*
 * Checks that Agent::with_config carries the settings of an AgentConfig into the agent, and that
 * disabling hooks skips the loader altogether. One config builds both agents, with a shared load
 * counter telling whether the loader ran.
 */
#include <gtest/gtest.h>

#include <tovan/agent/agent_config.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

class AgentWithConfig : public AgentFixture {};

TEST_F(AgentWithConfig, BuildsTheAgentOfTheRecord) {
  int loads = 0;
  auto hooks = std::make_shared<RecordingHooks>();
  AgentConfig config{.sessions = sessions,
                     .permissions = permissions,
                     .mode = provider::TovanMode::SmartApprove,
                     .session_naming_disabled = true,
                     .load_hooks = [&] {
                       ++loads;
                       return hooks;
                     }};
  auto agent = Agent::with_config(config);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(agent->hooks(), hooks.get());
  EXPECT_EQ(agent->sessions(), sessions);
  EXPECT_EQ(agent->tovan_mode(), provider::TovanMode::SmartApprove);
  EXPECT_TRUE(agent->session_naming_disabled());
  // Without further settings the agent has a single inspector, the permission one, so a new
  // default inspector would break this check.
  ASSERT_EQ(agent->inspectors().size(), 1u);
  EXPECT_EQ(agent->inspectors()[0]->name(), "permission");

  config.hooks_disabled = true;
  config.session_naming_disabled = false;
  auto plain = Agent::with_config(config);
  // The count is still 1 from the first agent: with hooks disabled the loader is not even called,
  // rather than called and its result dropped.
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(plain->hooks(), nullptr);
  EXPECT_FALSE(plain->session_naming_disabled());
}

}  // namespace
}  // namespace tovan::agent::testing
