// The slash commands of the ordinary reply are the state-machine turn's commands.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovan/agent_state_machine/build_operations.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent_state_machine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using agent::testing::shown_texts;

class OrdinaryCommands : public agent::testing::AgentFixture {
protected:
  // This override takes the place of AgentFixture's SetUp and does not call it; the state machine
  // has to be installed before a test sends its first reply.
  void SetUp() override { install_state_machine(); }

  // One HistoryReplaced among the recorded events is enough; a run without events gives false.
  static bool replaced_history(const agent::testing::ReplyRun& run) {
    return std::any_of(run.events.begin(), run.events.end(),
                       [](const reply_stream::AgentEvent& e) { return std::holds_alternative<reply_stream::HistoryReplaced>(e); });
  }
};

TEST_F(OrdinaryCommands, StatusIsAnsweredWithoutTheModelAndStoredForTheUserOnly) {
  auto agent = make_agent();
  auto id = new_session();
  auto run = reply(agent, {.id = id}, "/status");
  ASSERT_TRUE(run.started) << run.started.error().message();
  ASSERT_FALSE(run.error) << run.error->message();
  EXPECT_EQ(provider->request_count(), 0u);
  auto texts = shown_texts(run);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "/status");
  EXPECT_THAT(texts[1], StartsWith("**Session status**\n\n- Model: scripted-model\n- Provider: scripted"));
  auto messages = stored(id);
  ASSERT_EQ(messages.size(), 2u);
  // Command and answer alike stay in the user's view and are kept from the model, so later
  // requests need not carry them.
  for (const auto& m : messages) {
    EXPECT_TRUE(m.metadata.user_visible);
    EXPECT_FALSE(m.metadata.agent_visible);
  }
  EXPECT_FALSE(replaced_history(run));
}

TEST_F(OrdinaryCommands, ClearEmptiesTheHistoryAndUnclaimedWordsReachTheModel) {
  auto agent = make_agent();
  auto id = new_session();
  // This text serves "hello" and makes the first of the two requests counted at the end.
  provider->push_text("first answer");
  ASSERT_FALSE(reply(agent, {.id = id}, "hello").error);
  auto cleared = reply(agent, {.id = id}, "/clear");
  ASSERT_FALSE(cleared.error) << cleared.error->message();
  EXPECT_THAT(shown_texts(cleared), ElementsAre("/clear", "Conversation cleared"));
  EXPECT_TRUE(replaced_history(cleared));
  auto messages = stored(id);
  // The "hello" exchange would have left two more messages: what remains is the command and its
  // answer.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].as_concat_text(), "/clear");
  EXPECT_FALSE(messages[1].metadata.agent_visible);

  // No command claims "/Clear": the model answers it.
  provider->push_text("not a command");
  auto other = reply(agent, {.id = id}, "/Clear");
  ASSERT_FALSE(other.error);
  // "hello" made one request, "/clear" none and "/Clear" the second, so the case of a command's
  // name matters.
  EXPECT_EQ(provider->request_count(), 2u);
  EXPECT_THAT(shown_texts(other), ElementsAre("not a command"));
}

TEST_F(OrdinaryCommands, AGoalCommandAnswersThenTheModelWorksTowardTheGoal) {
  auto agent = make_agent();
  auto id = new_session();
  provider->push_text("working on it");
  provider->push_text("the goal is met");  // the goal check's turn
  // The doubled and the trailing blank matter: the shown command keeps them, while the goal in the
  // prompt is trimmed to "buy milk".
  auto run = reply(agent, {.id = id}, "/goal  buy milk ");
  ASSERT_FALSE(run.error) << run.error->message();
  auto texts = shown_texts(run);
  // Command, answer and at least one text of the model; whether the goal check's text is shown too
  // is left open.
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], "/goal  buy milk ");
  EXPECT_THAT(texts[1], HasSubstr("Goal set."));
  auto requests = provider->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The model sees the goal prompt, not the command or its answer.
  ASSERT_FALSE(requests[0].messages.empty());
  EXPECT_THAT(requests[0].messages[0].as_concat_text(),
              ::testing::StartsWith("Start working toward this goal now:\n\n**Goal:** buy milk\n<turn-context>"));
}

// The summariser read the whole conversation: after "/compact" the session's context is
// the compacted conversation, while the ledger keeps what the summariser used.
TEST_F(OrdinaryCommands, CompactLeavesTheCompactedConversationAsTheSessionsContext) {
  auto agent = make_agent();
  auto id = new_session();
  provider->push_text("first answer");
  ASSERT_FALSE(reply(agent, {.id = id}, "hello").error);
  // The summariser's usage, 5000 in and 100 out, is far above the size of the short compacted
  // talk, so the bounds below can tell the two apart.
  provider->push_message(conversation::Message::assistant().with_text("summary of the talk"),
                         provider_testing::usage_of("scripted-model", 5000, 100));
  auto run = reply(agent, {.id = id}, "/compact");
  ASSERT_FALSE(run.error) << run.error->message();
  EXPECT_THAT(shown_texts(run), ::testing::Contains("Compaction complete"));
  auto session = runtime.block_on(sessions->get_session(id, false)).value();
  ASSERT_TRUE(session.usage.total_tokens);
  EXPECT_GT(*session.usage.total_tokens, 0);
  EXPECT_LT(*session.usage.total_tokens, 1000);
  // The compacted context counts as input alone: nothing has been generated from it yet, so there
  // is no output figure.
  EXPECT_EQ(session.usage.input_tokens, session.usage.total_tokens);
  EXPECT_FALSE(session.usage.output_tokens);
  ASSERT_TRUE(session.accumulated_usage.total_tokens);
  // 5000 + 100 from the summariser; the "hello" reply may add to it, hence a lower bound.
  EXPECT_GE(*session.accumulated_usage.total_tokens, 5100);
}

}  // namespace
}  // namespace tovan::agent_state_machine
