// The agent's preparation of a model call: prompt, tools and the turn-context message.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovan/agent/agent.hpp>
#include <tovan/agent_state_machine/inference_preparation.hpp>

#include "ops_test_support.hpp"

namespace tovan::agent_state_machine::testing {
namespace {

using ::testing::HasSubstr;

// Gives each test an agent with a templated system prompt and one named section of its own, so
// that sections from operations can be seen to replace or join it.
class Preparation : public OpsFixture {
protected:
  Preparation() {
    agent = agent::Agent::create({.session_naming_disabled = true});
    // Both placeholders are filled in when the prompt is built; the tests expect "Mode auto
    // code=false".
    agent->set_system_prompt("Mode {{ tovan_mode }} code={{ code_execution_mode }}");
    agent->extend_system_prompt("a", "agent a");
    session.working_dir = "/work/dir";
  }

  // Each call makes a new preparer, so nothing is remembered between calls: whether a turn context
  // was already sent can only be read from the conversation passed in.
  Result<sm::PreparedInference> prepare(std::uint64_t context_limit, const sm::Conversation& conversation,
                                        sm::InferenceInputs inputs) {
    auto preparer = make_agent_inference_preparer(agent, context_limit);
    return runtime.block_on(preparer->prepare(session, conversation, std::move(inputs)));
  }

  std::shared_ptr<agent::Agent> agent;
};

TEST_F(Preparation, SystemPromptMergesSectionsByNameAndToolsPassUnchanged) {
  sm::InferenceInputs inputs;
  // Sections with the same name replace one another and the last one wins: "a" changes from "agent
  // a" to "op a", and "b" ends as "y". The result lists "a" before "b".
  inputs.prompt_sections = {{"b", "x"}, {"a", "op a"}, {"b", "y"}};
  mcp::Tool z;
  z.name = "z";
  mcp::Tool a;
  a.name = "a";
  inputs.tools = {z, a};
  auto prepared = prepare(16000, {user_text("hi")}, inputs);
  ASSERT_TRUE(prepared) << prepared.error().display();
  EXPECT_EQ(prepared->system_prompt, "Mode auto code=false\n\n# Additional Instructions:\n\nop a\n\ny");
  ASSERT_EQ(prepared->tools.size(), 2u);
  // The tools are given as z, a and must not be sorted here.
  EXPECT_EQ(prepared->tools[0].name, "z");
  // A small model context gets no turn-context message.
  EXPECT_TRUE(prepared->messages.empty());
  // The agent's own sections are not changed by a call.
  EXPECT_EQ(agent->system_prompt({}, provider::TovanMode::Auto), "Mode auto code=false\n\n# Additional Instructions:\n\nagent a");
}

TEST_F(Preparation, TurnContextIsSentOnlyWhenItChangedWithinTheTurn) {
  sm::InferenceInputs inputs;
  inputs.texts = {"todo: 1 item"};
  conversation::Message kickoff = user_text("hi");
  kickoff.created = 1'700'000'000;
  auto first = prepare(128000, {kickoff}, inputs);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->messages.size(), 1u);
  const conversation::Message& context_message = first->messages[0];
  EXPECT_TRUE(context_message.metadata.turn_context);
  EXPECT_FALSE(context_message.metadata.user_visible);
  EXPECT_THAT(context_message.as_concat_text(), HasSubstr("/work/dir"));
  EXPECT_THAT(context_message.as_concat_text(), HasSubstr("todo: 1 item"));

  // The context message is put back after the prompt, as it would be once stored. With the same
  // texts a second call finds it there and adds nothing; one changed text is enough to send a new
  // one.
  sm::Conversation same_turn = {kickoff, context_message, assistant_text("ok")};
  auto second = prepare(128000, same_turn, inputs);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->messages.empty());

  inputs.texts = {"todo: 2 items"};
  auto changed = prepare(128000, same_turn, inputs);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->messages.size(), 1u);

  // A new prompt starts a new turn: the earlier context no longer counts.
  inputs.texts = {"todo: 1 item"};
  conversation::Message again = user_text("again");
  // With equal time stamps and the same text as the first call, the new prompt is the only reason
  // left for sending the context again.
  again.created = kickoff.created;
  sm::Conversation next_turn = {kickoff, context_message, assistant_text("ok"), again};
  auto renewed = prepare(128000, next_turn, inputs);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->messages.size(), 1u);

  // A tool result alone starts no turn, so preparation fails instead of building a context for
  // nothing.
  auto no_kickoff = prepare(128000, {tool_result("t")}, inputs);
  ASSERT_FALSE(no_kickoff);
  EXPECT_EQ(no_kickoff.error().display(), "state machine conversation has no kickoff message");
}

}  // namespace
}  // namespace tovan::agent_state_machine::testing
