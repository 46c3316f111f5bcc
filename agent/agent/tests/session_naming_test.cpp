#include <gtest/gtest.h>

#include <tovan/async/channel.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

class SessionNaming : public AgentFixture {
protected:
  // A recipe session is named after the recipe's title without asking the provider.
  std::string recipe_session() {
    auto id = new_session();
    auto recipe = conversation::Json::parse(R"({"title":"Weekly report"})");
    EXPECT_TRUE(runtime.block_on(sessions->update_session(id).recipe(recipe).apply()));
    return id;
  }

  // Runs one reply with naming on or off; then the agent (and its sender) is dropped, so
  // the channel ends once every started task is done.
  std::optional<session::SessionNameUpdate> reply_and_collect(const std::string& id, bool disabled) {
    auto [tx, rx] = async::make_unbounded_channel<session::SessionNameUpdate>();
    AgentOptions options;
    options.session_naming_disabled = disabled;
    options.session_name_events = std::move(tx);
    auto agent = make_agent(std::move(options));
    provider->push_text("ok");
    auto run = reply(agent, {.id = id}, "hi");
    EXPECT_FALSE(run.error);
    agent.reset();
    auto received = runtime.block_on(rx.receive());
    if (!received) {
      return std::nullopt;
    }
    return std::move(*received);
  }
};

TEST_F(SessionNaming, ReplyStartsNamingAndPublishesTheName) {
  auto id = recipe_session();
  auto update = reply_and_collect(id, false);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->session_id, id);
  EXPECT_EQ(update->name, "Weekly report");
  EXPECT_EQ(runtime.block_on(sessions->get_session(id, false)).value().name, "Weekly report");
  EXPECT_EQ(provider->request_count(), 1u);
}

TEST_F(SessionNaming, AReplyThatNeverStartsNamesNothing) {
  // Past the threshold, so the reply is preceded by a compaction, which fails: no reply
  // follows, and the session keeps its name.
  provider = std::make_shared<ScriptedProvider>("scripted", 200);
  auto id = recipe_session();
  ASSERT_TRUE(runtime.block_on(sessions->add_message(id, conversation::Message::user().with_text(std::string(2000, 'x')))));
  ASSERT_TRUE(runtime.block_on(sessions->add_message(id, conversation::Message::assistant().with_text("noted"))));
  provider->push_error(tovan::provider::ProviderError::server_error("overloaded"));
  EXPECT_FALSE(reply_and_collect(id, false));
  EXPECT_NE(runtime.block_on(sessions->get_session(id, false)).value().name, "Weekly report");
}

TEST_F(SessionNaming, SwitchedOffNothingIsNamed) {
  auto id = recipe_session();
  EXPECT_FALSE(reply_and_collect(id, true));
  EXPECT_NE(runtime.block_on(sessions->get_session(id, false)).value().name, "Weekly report");

  // The setting switches it off for agents that are not told.
  ::setenv("TOVAN_DISABLE_SESSION_NAMING", "true", 1);
  auto agent = Agent::create({.sessions = sessions});
  ::unsetenv("TOVAN_DISABLE_SESSION_NAMING");
  EXPECT_TRUE(agent->session_naming_disabled());
  EXPECT_FALSE(Agent::create({.sessions = sessions})->session_naming_disabled());
}

}  // namespace
}  // namespace tovan::agent::testing
