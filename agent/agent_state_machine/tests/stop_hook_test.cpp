/*
 * Checks the two operations that decide whether a reply may end: one asks a configured Stop hook,
 * the other ends the reply when the last message carries an error. The hooks are real commands
 * that record the payload they receive, so a test can check both the decision and whether the hook
 * ran at all. A blocking hook's reason goes back to the model as a hidden user message, and the
 * run is repeated on the longer conversation until a cap is passed. An empty optional means that
 * the operation declined; a step with ends_turn set closes the reply.
 */
#include <tovan/agent_state_machine/ops_exit_on_error.hpp>
#include <tovan/agent_state_machine/ops_stop_hook.hpp>

#include "hook_fixture.hpp"
#include "ops_test_support.hpp"

namespace tovan::agent_state_machine::testing {
namespace {

conversation::Message with_error(conversation::Message m) {
  return std::move(m).with_content(conversation::ErrorContent{conversation::ErrorContentKind::Other, "boom"});
}

// Gives null unless the notice is the message's only content, so a notice mixed with other content
// fails the tests' null checks.
const conversation::SystemNotificationContent* notice_of(const conversation::Message& m) {
  if (m.content.size() != 1) {
    return nullptr;
  }
  return std::get_if<conversation::SystemNotificationContent>(&m.content[0]);
}

class StopHook : public OpsFixture {
protected:
  StopHook() { session.working_dir = "/w"; }

  // The hook command records its payload and prints a block decision, so each consultation leaves
  // one payload in the folder.
  std::shared_ptr<plugin_hooks::PluginHooks> blocking_hooks() {
    return folder.hooks(R"({"hooks":{"Stop":[{"hooks":[{"command":)" +
                        quoted(folder.recording(R"({"decision":"block","reason":"tests are red"})")) + R"(}]}]}})");
  }

  HookFolder folder;
};

TEST_F(StopHook, AllowedAnswerEndsTheReplyWithAnEmptyStep) {
  auto hooks = folder.hooks(R"({"hooks":{"Stop":[{"hooks":[{"command":)" + quoted(folder.recording()) + R"(}]}]}})");
  // The same result is expected with a hook that allows the ending and with no hooks at all. Only
  // the first of the two runs a command, which is why a single payload is found afterwards.
  for (const auto& op : {make_stop_hook_operation(hooks, 8), make_stop_hook_operation(nullptr, 8)}) {
    auto step = run(*op, {user_text("go", "k1"), assistant_text("all done")});
    ASSERT_TRUE(step) << step.error().message();
    ASSERT_TRUE(*step);
    EXPECT_TRUE((*step)->ends_turn);
    EXPECT_TRUE((*step)->items.empty());
  }
  auto payloads = folder.payloads();
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0].at("event"), "Stop");
  EXPECT_EQ(payloads[0].at("last_assistant_message"), "all done");
  EXPECT_EQ(payloads[0].at("working_dir"), "/w");
  EXPECT_TRUE(shown().empty());
}

TEST_F(StopHook, DeclinesWhileTheTurnIsNotEnding) {
  auto op = make_stop_hook_operation(blocking_hooks(), 8);
  // Last messages that leave the turn open or failed: a user message, an unanswered tool request,
  // an error, and a pending confirmation. The hook would block if asked, so an empty result
  // together with no payloads shows that it was never consulted.
  const std::vector<conversation::Message> lasts = {
      user_text("more"),
      conversation::Message::assistant().with_text("let me look").with_content(tool_request("c1", "dev__shell")),
      with_error(assistant_text("partial")),
      conversation::Message::assistant().with_content(
          conversation::ActionRequired{conversation::ToolConfirmation{"c1", "dev__shell", Json::object(), {}}}),
  };
  for (const auto& last : lasts) {
    auto step = run(*op, {user_text("go", "k1"), last});
    ASSERT_TRUE(step);
    EXPECT_FALSE(*step);
  }
  EXPECT_TRUE(folder.payloads().empty());

  // With no user message there is no kickoff to measure the turn from, and that is an error rather
  // than a decline.
  auto missing = run(*op, {assistant_text("orphan")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "state machine conversation has no kickoff message");
}

TEST_F(StopHook, HookSeesTheUserVisibleTextOfTheTrailingAnswerRun) {
  auto hooks = folder.hooks(R"({"hooks":{"Stop":[{"hooks":[{"command":)" + quoted(folder.recording()) + R"(}]}]}})");
  auto op = make_stop_hook_operation(hooks, 8);
  // Neither message adds to the text the hook gets: one is not visible to the user, the other has
  // only thinking content. They also do not break the run of answers, so "A" and "B" on either
  // side are joined to "AB".
  conversation::Message hidden = assistant_text("model only");
  hidden.metadata.user_visible = false;
  conversation::Message no_text = conversation::Message::assistant().with_content(conversation::ThinkingContent{"hmm", "sig"});
  // The answer before the kickoff and the one before the tool result are not part of it.
  ASSERT_TRUE(run(*op, {assistant_text("old"), user_text("go", "k1"), assistant_text("X"), tool_result("t"),
                        assistant_text("A"), hidden, no_text, assistant_text("B")}));
  ASSERT_TRUE(run(*op, {user_text("go", "k1"), hidden, no_text}));
  auto payloads = folder.payloads();
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0].at("last_assistant_message"), "AB");
  // With no visible text the key is left out of the payload, not sent as an empty string.
  EXPECT_FALSE(payloads[1].contains("last_assistant_message"));
}

TEST_F(StopHook, BlocksFeedTheReasonBackUntilTheCapIsReached) {
  // With a cap of 2, the first and second block are fed back to the model, and the third ends the
  // turn despite the hook.
  auto op = make_stop_hook_operation(blocking_hooks(), 2);
  sm::Conversation conversation = {user_text("go", "k1"), assistant_text("first try")};
  for (int block = 0; block < 2; ++block) {
    auto step = run(*op, conversation);
    ASSERT_TRUE(step) << step.error().message();
    ASSERT_TRUE(*step);
    EXPECT_FALSE((*step)->ends_turn);
    auto changes = edits(**step);
    ASSERT_EQ(changes.size(), 1u);
    const auto& feedback = std::get<sm::edit::Append>(changes[0]).message;
    EXPECT_EQ(feedback.role, conversation::Role::User);
    // The full reason is for the model alone. The user gets the short notice checked further down,
    // which leaves the reason out.
    EXPECT_FALSE(feedback.metadata.user_visible);
    EXPECT_TRUE(feedback.metadata.agent_visible);
    EXPECT_EQ(feedback.as_concat_text(),
              "Stop hook `guard` blocked ending this turn:\n\ntests are red\n\nAddress this policy hook denial before "
              "trying to stop again.");
    // The feedback message itself carries the mark of the denial, so the mark stays with the
    // conversation when the message is put back into it for the next run.
    ASSERT_NE(op->load_state(feedback, "denied"), nullptr);
    EXPECT_EQ(*op->load_state(feedback, "denied"), true);

    auto notices = shown();
    ASSERT_EQ(notices.size(), 1u);
    ASSERT_NE(notice_of(notices[0]), nullptr);
    EXPECT_EQ(notice_of(notices[0])->notification_type, conversation::SystemNotificationType::InlineMessage);
    EXPECT_EQ(notice_of(notices[0])->msg, "Stop hook `guard` blocked ending this turn.");

    // The test plays the part of the model here: it keeps the feedback and adds a new answer, "try
    // 2" after the first block and "try 3" after the second.
    conversation.push_back(feedback);
    conversation.push_back(assistant_text("try " + std::to_string(block + 2)));
  }

  auto last = run(*op, conversation);
  ASSERT_TRUE(last);
  ASSERT_TRUE(*last);
  EXPECT_TRUE((*last)->ends_turn);
  auto changes = edits(**last);
  ASSERT_EQ(changes.size(), 1u);
  // The overriding notice is both stored and shown, under one id. Unlike the feedback it is
  // visible to the user as well as to the model.
  const auto& ending = std::get<sm::edit::Append>(changes[0]).message;
  ASSERT_NE(notice_of(ending), nullptr);
  const std::string expected =
      "Stop hook `guard` blocked the turn from ending more than 2 consecutive times — overriding and ending turn to "
      "avoid an infinite loop. Set TOVAN_STOP_HOOK_BLOCK_CAP to raise this limit.";
  EXPECT_EQ(notice_of(ending)->msg, expected);
  EXPECT_TRUE(ending.metadata.user_visible);
  EXPECT_TRUE(ending.metadata.agent_visible);
  auto notices = shown();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].id, ending.id);
  // The hook ran on the third attempt too: the cap overrides its decision and does not skip the
  // call.
  EXPECT_EQ(folder.payloads().size(), 3u);
  EXPECT_EQ(folder.payloads()[2].at("last_assistant_message"), "try 3");

  // A new prompt starts the count again; a zero cap overrides the first block.
  conversation.push_back(user_text("again", "k2"));
  conversation.push_back(assistant_text("answer"));
  // Two denials from before k2 are still in the conversation. Had they counted, this block would
  // have been the third and would have ended the turn.
  auto fresh = run(*op, conversation);
  ASSERT_TRUE(fresh && *fresh);
  EXPECT_FALSE((*fresh)->ends_turn);
  // With a cap of 0 a single block is already one too many, so the first one ends the turn.
  auto capped = run(*make_stop_hook_operation(blocking_hooks(), 0), conversation);
  ASSERT_TRUE(capped && *capped);
  EXPECT_TRUE((*capped)->ends_turn);
}

TEST_F(OpsFixture, ExitOnErrorEndsTheReplyOnlyWhenTheLastMessageFailed) {
  auto op = make_exit_on_error_operation();
  struct Case {
    sm::Conversation conversation;
    bool ends;
  };
  // Only the last message counts, whatever its role. An error further back, followed by a new
  // prompt, no longer ends the reply, and an empty conversation is declined without an error.
  const Case cases[] = {
      {{}, false},
      {{user_text("go")}, false},
      {{user_text("go"), with_error(assistant_text("partial"))}, true},
      {{with_error(user_text("go"))}, true},  // no kickoff needed
      {{with_error(assistant_text("old")), user_text("go")}, false},
  };
  for (const auto& c : cases) {
    auto step = run(*op, c.conversation);
    ASSERT_TRUE(step);
    ASSERT_EQ(step->has_value(), c.ends);
    if (c.ends) {
      EXPECT_TRUE((*step)->ends_turn);
      EXPECT_TRUE((*step)->items.empty());
    }
  }
  EXPECT_TRUE(shown().empty());
}

}  // namespace
}  // namespace tovan::agent_state_machine::testing
