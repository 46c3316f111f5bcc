/*
 * Checks how a user's decision on a tool request is recorded: stored once as a hidden message,
 * accepted again if identical, refused if it differs or if the request is not pending. Each test
 * builds a conversation message by message, records a decision for request "r1" and then reads the
 * stored answers back. Whether a request is pending depends on the messages since the kickoff, so
 * the order in which they are added matters.
 */
#include "tovan/state_machine_session/tool_confirmation.hpp"

#include <gtest/gtest.h>

#include "step_fixture.hpp"

namespace tovan::state_machine::testing {
namespace {

using conv::Permission;

Message asked(const std::string& id) {
  return Message::assistant().with_content(
      conv::ActionRequired{conv::ToolConfirmation{id, "dev__echo", conv::Json::object(), std::nullopt}});
}

Message responded(const std::string& id) {
  return Message::user().with_content(conv::tool_response_content(id, conv::CallToolResult{}));
}

class RecordToolConfirmation : public StepTest {
public:
  // An empty session argument stands for the fixture's current session; another id is passed only
  // to reach one that does not exist.
  Result<> record(const std::string& request_id, Permission permission, std::string session = {}) {
    return runtime.block_on(state_machine_session::record_tool_confirmation(*manager, session.empty() ? session_id : session,
                                                              request_id, permission));
  }

  // The confirmation answers stored in the session, in order.
  std::vector<conv::ToolConfirmationResponse> answers() {
    std::vector<conv::ToolConfirmationResponse> out;
    // value_or covers a session without a conversation and returns a vector of its own, so the
    // loop does not refer into the temporary session.
    for (const auto& m : load().conversation.value_or(std::vector<Message>{})) {
      for (const auto& c : m.content) {
        const auto* action = std::get_if<conv::ActionRequired>(&c);
        // Each answer found is also checked for its form: a user message, hidden from both user
        // and model, with nothing else in it. Tests that call this get those checks as well.
        if (const auto* r = action ? std::get_if<conv::ToolConfirmationResponse>(&action->data) : nullptr) {
          EXPECT_EQ(m.role, conv::Role::User);
          EXPECT_FALSE(m.metadata.user_visible);
          EXPECT_FALSE(m.metadata.agent_visible);
          EXPECT_EQ(m.content.size(), 1u);
          out.push_back(*r);
        }
      }
    }
    return out;
  }
};

TEST_F(RecordToolConfirmation, StoresOneHiddenAnswerAndTakesTheSameAnswerAgainWithoutStoring) {
  add(user("go"));
  add(asked("r1"));
  ASSERT_TRUE(record("r1", Permission::DenyOnce));
  // Sending the same decision twice succeeds, so a repeated request does no harm, and the count
  // below shows that no second message is stored.
  ASSERT_TRUE(record("r1", Permission::DenyOnce));
  // A differing decision is refused and the first one stands; DenyOnce is still what is stored.
  auto again = record("r1", Permission::AllowOnce);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Tool request r1 already has a different confirmation decision");
  ASSERT_EQ(answers().size(), 1u);
  EXPECT_EQ(answers()[0], (conv::ToolConfirmationResponse{"r1", Permission::DenyOnce}));
}

TEST_F(RecordToolConfirmation, RefusesWhatTheTurnDoesNotAwait) {
  struct Case {
    const char* name;
    std::vector<Message> conversation;
    std::string expected;
  };
  // The braces in the expected texts are filled with the case's session id, which is known only
  // once the session is made; texts without braces pass through unchanged.
  const std::vector<Case> cases = {
      {"no kickoff message", {}, "state machine conversation has no kickoff message"},
      // A request of an earlier turn is no longer awaited once the user has moved on.
      {"asked before the kickoff", {user("one"), asked("r1"), user("two")},
       "Tool request r1 is not awaiting confirmation in session {}"},
      {"never asked", {user("go")}, "Tool request r1 is not awaiting confirmation in session {}"},
      {"already answered by a tool response", {user("go"), asked("r1"), responded("r1")},
       "Tool request r1 already has a response"},
  };
  for (const auto& c : cases) {
    session_id = make_session().id;
    for (const auto& m : c.conversation) {
      add(m);
    }
    auto recorded = record("r1", Permission::AllowOnce);
    ASSERT_FALSE(recorded) << c.name;
    EXPECT_EQ(recorded.error().message(), fmt::format(fmt::runtime(c.expected), session_id)) << c.name;
    // A refusal must leave no trace, so the later state of the session is the same as if nobody
    // had answered.
    EXPECT_TRUE(answers().empty()) << c.name;
  }
}

TEST_F(RecordToolConfirmation, AnUnknownSessionFailsWithTheStoresError) {
  auto recorded = record("r1", Permission::AllowOnce, "no-such-session");
  ASSERT_FALSE(recorded);
  EXPECT_FALSE(recorded.error().message().empty());
}

}  // namespace
}  // namespace tovan::state_machine::testing
