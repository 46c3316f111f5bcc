/*
 * Runs the entry hook operation against real shell commands that log their payloads, and checks
 * which events fire for a given conversation. The fixture writes one hooks file with a recording
 * command for both events, then each test runs the operation and reads the log back. Running the
 * same operation again on a grown conversation shows that a prompt fires its events once. The log
 * is never cleared within a test, so counts add up over all runs so far.
 */
#include <tovan/agent_state_machine/ops_entry_hook.hpp>

#include "hook_fixture.hpp"
#include "ops_test_support.hpp"

namespace tovan::agent_state_machine::testing {
namespace {

class EntryHook : public OpsFixture {
protected:
  EntryHook() {
    session.working_dir = "/work/here";
    // Both events use the same command and so the same log, which makes the order of the lines the
    // order of firing. The command has to go through quoted because it is placed inside a JSON
    // string.
    hooks = folder.hooks(R"({"hooks":{"SessionStart":[{"hooks":[{"command":)" + quoted(folder.recording()) +
                         R"(}]}],"UserPromptSubmit":[{"hooks":[{"command":)" + quoted(folder.recording()) +
                         R"(}]}]}})");
    op = make_entry_hook_operation(hooks);
  }

  // Reduces the log to event names, for tests where only which events fired and in what order
  // matters.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& p : folder.payloads()) {
      out.push_back(p.at("event").get<std::string>());
    }
    return out;
  }

  HookFolder folder;
  std::shared_ptr<plugin_hooks::PluginHooks> hooks;
  sm::OperationPtr op;
};

TEST_F(EntryHook, FirstPromptFiresSessionStartThenUserPromptSubmitOnce) {
  // The line break in the prompt also tests the log format: JSON escapes it, so the payload still
  // takes up one line and is read back whole.
  sm::Conversation conversation = {user_text("hello\nthere", "k1")};
  auto step = run(*op, conversation);
  ASSERT_TRUE(step) << step.error().message();
  // A successful but empty step means the operation had nothing to add to the conversation.
  EXPECT_FALSE(*step);

  auto payloads = folder.payloads();
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0].at("event"), "SessionStart");
  EXPECT_EQ(payloads[0].at("session_id"), "session-1");
  EXPECT_EQ(payloads[0].at("working_dir"), "/work/here");
  EXPECT_FALSE(payloads[0].contains("message"));
  EXPECT_EQ(payloads[1].at("event"), "UserPromptSubmit");
  EXPECT_EQ(payloads[1].at("message"), "hello\nthere");
  EXPECT_EQ(payloads[1].at("matcher_context"), "hello\nthere");
  EXPECT_EQ(payloads[1].at("working_dir"), "/work/here");

  // Later passes of the same turn: an answer, a tool round, an error; nothing fires again.
  conversation.push_back(conversation::Message::assistant().with_content(tool_request("c1", "dev__shell")));
  ASSERT_TRUE(run(*op, conversation));
  conversation.push_back(tool_result("c1"));
  ASSERT_TRUE(run(*op, conversation));
  conversation.push_back(assistant_text("done"));
  ASSERT_TRUE(run(*op, conversation));
  EXPECT_EQ(folder.payloads().size(), 2u);
}

// An earlier visible prompt means the session has already started, and the payload must carry the
// latest prompt and not the first.
TEST_F(EntryHook, LaterPromptFiresOnlyUserPromptSubmit) {
  sm::Conversation conversation = {user_text("first", "k1"), assistant_text("ok"), tool_result("x"),
                                   user_text("second", "k2")};
  ASSERT_TRUE(run(*op, conversation));
  EXPECT_EQ(events(), (std::vector<std::string>{"UserPromptSubmit"}));
  EXPECT_EQ(folder.payloads()[0].at("message"), "second");
}

TEST_F(EntryHook, EarlierMessagesThatNeverStartedATurnLeaveThisTheFirstPrompt) {
  // Model-only user text and a bare tool result do not count as earlier prompts.
  conversation::Message hidden = user_text("context");
  hidden.metadata.user_visible = false;
  sm::Conversation conversation = {hidden, tool_result("x"), user_text("go", "k1")};
  ASSERT_TRUE(run(*op, conversation));
  EXPECT_EQ(events(), (std::vector<std::string>{"SessionStart", "UserPromptSubmit"}));
}

TEST_F(EntryHook, EmptyPromptFiresSessionStartOnly) {
  // An image alone gives no prompt text, so there is nothing to submit, yet it still counts as the
  // message that starts the turn.
  conversation::Message image = conversation::Message::user().with_content(conversation::ImageContent{"aGk=", "image/png", {}, {}});
  ASSERT_TRUE(run(*op, {image}));
  EXPECT_EQ(events(), (std::vector<std::string>{"SessionStart"}));
}

TEST_F(EntryHook, CommandThatHandedTheModelHiddenMessagesDoesNotFireAgain) {
  sm::Conversation conversation = {user_text("/prompt review", "k1")};
  ASSERT_TRUE(run(*op, conversation));
  conversation::Message expanded = user_text("review this");
  expanded.metadata.user_visible = false;
  // Mimics a command that hides the typed prompt from the model and adds a hidden expansion. The
  // typed prompt is still the last one the user can see, so it remains the kickoff, whose events
  // have already fired.
  conversation.front().metadata.agent_visible = false;
  conversation.push_back(expanded);
  ASSERT_TRUE(run(*op, conversation));
  EXPECT_EQ(events(), (std::vector<std::string>{"SessionStart", "UserPromptSubmit"}));
}

TEST_F(EntryHook, NoKickoffIsAnErrorWithOrWithoutHooks) {
  sm::Conversation conversation = {assistant_text("hi"), tool_result("x")};
  // The null case shows that the kickoff is required even when there are no hooks to run.
  for (const auto& operation : {op, make_entry_hook_operation(nullptr)}) {
    auto step = run(*operation, conversation);
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().message(), "state machine conversation has no kickoff message");
  }
  EXPECT_TRUE(folder.payloads().empty());
}

TEST_F(EntryHook, AFailingHookDoesNotFailTheOperation) {
  // The command reads its whole input before it exits with 3, so the failure tested is the exit
  // status and not a broken pipe.
  auto failing = make_entry_hook_operation(
      folder.hooks(R"({"hooks":{"UserPromptSubmit":[{"hooks":[{"command":"cat >/dev/null; exit 3"}]}]}})"));
  auto step = run(*failing, {user_text("hi", "k1")});
  ASSERT_TRUE(step) << step.error().message();
  EXPECT_FALSE(*step);
}

}  // namespace
}  // namespace tovan::agent_state_machine::testing
