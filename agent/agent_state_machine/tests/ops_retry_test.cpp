// The retry operation: goal commands, goal and grind nudges, recipe success checks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovan/agent/agent.hpp>
#include <tovan/agent_state_machine/ops_retry.hpp>

#include "ops_test_support.hpp"

namespace tovan::agent_state_machine::testing {
namespace {

using ::testing::HasSubstr;

// Builds a recipe whose retry block holds one shell check. The `on_failure` key is added only when
// a command is given, so without one it is absent rather than null.
Json recipe_with_retry(std::uint32_t max_retries, std::string check, std::optional<std::string> on_failure = {}) {
  Json retry = Json::object(
      {{"max_retries", max_retries}, {"checks", Json::array({Json::object({{"type", "shell"}, {"command", check}})})}});
  if (on_failure) {
    retry["on_failure"] = *on_failure;
  }
  return Json::object({{"version", "1.0.0"}, {"title", "t"}, {"description", "d"}, {"retry", retry}});
}

// The test and the operation share one agent. A goal the test sets on it is the goal the operation
// reads, and a goal set by a command can be read back from it.
class Retry : public OpsFixture {
protected:
  Retry() {
    agent = agent::Agent::create({.session_naming_disabled = true});
    op = make_retry_operation(agent, std::chrono::seconds(30), std::chrono::seconds(30));
  }

  // Calls the command handler directly, with the name and arguments already split. The
  // conversation only has to supply the persisted command message, whose id the handler needs in
  // order to hide it.
  sm::StepResult goal_command(std::string name, std::string arguments, const sm::Conversation& conversation) {
    auto ctx = context();
    sm::SlashCommand cmd{std::move(name), std::move(arguments)};
    return runtime.block_on(op->handle_command(cmd, session, conversation, ctx));
  }

  // `std::get` throws when the edit is of another kind, so each use also checks that the edit is
  // an append.
  static conversation::Message appended(const sm::ConversationEdit& e) { return std::get<sm::edit::Append>(e).message; }

  std::shared_ptr<agent::Agent> agent;
  sm::OperationPtr op;
};

// The rows run in order on one agent and build on each other: the third row can show "write tests"
// only because the second one set it. Goal and grind are separate slots, so clearing grind with
// `none` leaves the goal in place.
TEST_F(Retry, GoalCommandsShowSetAndClearTheAgentsSlots) {
  sm::Conversation conversation = {user_text("/goal", "cmd-1")};
  struct Case {
    std::string name;
    std::string arguments;
    std::string reply;
    bool ends_turn;
    std::optional<std::string> goal_after;
    std::optional<std::string> grind_after;
  };
  // `OFF` in upper case is stored as the text of a grind goal, whereas `none` and `clear` empty
  // their slot.
  std::vector<Case> cases = {
      {"goal", "", "No goal set. Use `/goal <description>` to set one.", true, {}, {}},
      {"goal", "write tests",
       "Goal set. The agent will verify this goal is met before finishing:\n\n> write tests", false, "write tests", {}},
      {"goal", "", "Current goal: write tests", true, "write tests", {}},
      {"grind", "OFF", "Grind goal set. The agent will keep working until max_turns is reached:\n\n> OFF", false,
       "write tests", "OFF"},
      {"grind", "none", "Grind cleared. The agent will finish normally.", true, "write tests", {}},
      {"grind", "", "No grind goal set. Use `/grind <description>` to set one.", true, "write tests", {}},
      {"goal", "clear", "Goal cleared. The agent will finish normally.", true, {}, {}},
  };
  for (const auto& c : cases) {
    auto result = goal_command(c.name, c.arguments, conversation);
    // The outer test rules out an error, the inner one an empty step, which is how the operation
    // says it has nothing to do.
    ASSERT_TRUE(result && *result) << c.name << " " << c.arguments;
    auto changes = edits(**result);
    // A command that ends the turn gives two edits: hide the command, append the reply. Setting a
    // goal adds a third, the prompt that starts the model working.
    ASSERT_EQ(changes.size(), c.ends_turn ? 2u : 3u) << c.arguments;
    const auto& hide = std::get<sm::edit::SetVisibility>(changes[0]);
    EXPECT_EQ(hide.id, "cmd-1");
    EXPECT_FALSE(hide.agent_visible);
    EXPECT_EQ(appended(changes[1]).as_concat_text(), c.reply);
    EXPECT_FALSE(appended(changes[1]).metadata.agent_visible);
    EXPECT_EQ((*result)->ends_turn, c.ends_turn) << c.arguments;
    if (!c.ends_turn) {
      const conversation::Message& start = appended(changes[2]);
      // The start prompt says "Goal" for a grind goal too, so the `OFF` row expects "**Goal:**
      // OFF".
      EXPECT_EQ(start.as_concat_text(), "Start working toward this goal now:\n\n**Goal:** " + c.arguments);
      EXPECT_FALSE(start.metadata.user_visible);
    }
    EXPECT_EQ(runtime.block_on(agent->goal()), c.goal_after) << c.arguments;
    EXPECT_EQ(runtime.block_on(agent->grind_goal()), c.grind_after) << c.arguments;
    // Empties the event channel after each row, because its capacity is fixed and nothing else in
    // this loop reads it.
    shown();
  }
  auto other = goal_command("status", "", conversation);
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
  // `user_text` without an id leaves the message id unset. That is an error here, unlike the
  // unknown command above, which succeeds with an empty step.
  auto no_id = goal_command("goal", "x", {user_text("/goal x")});
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().display(), "Persisted slash command message has no id");
}

TEST_F(Retry, GoalIsPutToTheModelOnceThenClearedWhileGrindKeepsGoing) {
  runtime.block_on(agent->set_goal(std::string("ship it")));
  sm::Conversation turn = {user_text("work"), assistant_text("done")};
  auto nudge = run(*op, turn);
  ASSERT_TRUE(nudge && *nudge);
  auto changes = edits(**nudge);
  ASSERT_EQ(changes.size(), 1u);
  conversation::Message check = appended(changes[0]);
  EXPECT_THAT(check.as_concat_text(), HasSubstr("**Goal:** ship it\n\nIf not, continue working toward it."));
  EXPECT_FALSE(check.metadata.user_visible);
  EXPECT_FALSE((*nudge)->ends_turn);
  auto notices = shown();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(std::get<conversation::SystemNotificationContent>(notices[0].content[0]).msg, "Goal: ship it");

  // The model stops again after the check: the goal is dropped and nothing more happens.
  turn.push_back(check);
  turn.push_back(assistant_text("verified"));
  auto after = run(*op, turn);
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  EXPECT_EQ(runtime.block_on(agent->goal()), std::nullopt);

  // A grind goal sends the model back every time.
  runtime.block_on(agent->set_grind_goal(std::string("more")));
  // The same conversation is passed twice and the grind goal stays set in between, so a second
  // nudge shows that giving one does not use the goal up.
  for (int i = 0; i < 2; ++i) {
    auto again = run(*op, turn);
    ASSERT_TRUE(again && *again);
    EXPECT_THAT(appended(edits(**again)[0]).as_concat_text(), HasSubstr("Keep working. The grind goal"));
  }
  // Unfinished model work is never judged.
  runtime.block_on(agent->set_grind_goal(std::nullopt));
  runtime.block_on(agent->set_goal(std::string("g")));
  // The tool request has no result yet, so the turn is still open. Grind was cleared above, which
  // leaves the goal as the only thing that could cause a nudge.
  auto busy = run(*op, {user_text("w"), conversation::Message::assistant().with_content(tool_request("t", "x"))});
  ASSERT_TRUE(busy);
  EXPECT_FALSE(*busy);
}

TEST_F(Retry, RecipeChecksRewindToTheKickoffUntilRetriesRunOut) {
  // Two messages come before the kickoff message "kick" and one answer follows it, so the rewind
  // has something to keep on one side and something to drop on the other.
  sm::Conversation turn = {user_text("before"), assistant_text("old"), user_text("task", "kick"),
                           assistant_text("tried")};
  session.recipe = recipe_with_retry(1, "true");
  auto passing = run(*op, turn);
  ASSERT_TRUE(passing);
  EXPECT_FALSE(*passing);

  // The check fails with status 3 while the failure command succeeds, which leaves the way free
  // for a retry.
  session.recipe = recipe_with_retry(1, "exit 3", "true");
  auto rewind = run(*op, turn);
  ASSERT_TRUE(rewind && *rewind);
  auto changes = edits(**rewind);
  ASSERT_EQ(changes.size(), 1u);
  const auto& replaced = std::get<sm::edit::Replace>(changes[0]).messages;
  // Of the four messages "before", "old" and "task" remain; the answer "tried" is dropped.
  ASSERT_EQ(replaced.size(), 3u);
  EXPECT_EQ(replaced.back().id, "kick");
  // The count travels in the kickoff message's metadata, so it survives the rewind that removes
  // the rest of the attempt.
  EXPECT_EQ(replaced.back().metadata.operations->at("retry")["attempts"], 1);

  // Starts the next round from the rewound messages, which carry `attempts` 1. With `max_retries`
  // at 1, the next failing check ends in the error instead of another rewind.
  sm::Conversation retried(replaced);
  retried.push_back(assistant_text("tried again"));
  auto exhausted = run(*op, retried);
  ASSERT_TRUE(exhausted && *exhausted);
  const conversation::Message& report = appended(edits(**exhausted)[0]);
  EXPECT_EQ(std::get<conversation::ErrorContent>(report.content[0]).message,
            "Maximum retry attempts (1) exceeded. Unable to complete the task successfully.");

  // Uses the original turn, which has no attempts recorded, so the limit of 2 is not reached and
  // the error can only come from the failure command's status 4.
  session.recipe = recipe_with_retry(2, "false", "exit 4");
  auto failed_hook = run(*op, turn);
  ASSERT_TRUE(failed_hook && *failed_hook);
  EXPECT_THAT(std::get<conversation::ErrorContent>(appended(edits(**failed_hook)[0]).content[0]).message,
              HasSubstr("Retry logic encountered an error: "));

  session.recipe.reset();
  auto none = run(*op, turn);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace tovan::agent_state_machine::testing
