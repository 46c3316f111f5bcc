/*
 * Checks the operation that answers /status with the session's model, provider, mode and token
 * use. The fixture puts known usage numbers into the session, and its helper builds the operation
 * and hands it a ready-made command, so most cases skip command parsing. Results are read on two
 * sides: the messages shown to the user, and the edits in the returned step that are meant for the
 * stored conversation. The last case goes through the slash command operation instead, to cover
 * the way from typed text to the answer.
 */
#include <tovan/agent_state_machine/ops_slash_command.hpp>
#include <tovan/agent_state_machine/ops_status.hpp>

#include <cstdlib>

#include <tovan/provider_testing/scripted_provider.hpp>

#include "ops_test_support.hpp"

namespace tovan::agent_state_machine::testing {
namespace {

class Status : public OpsFixture {
protected:
  // A limit left in the environment would replace the one each test hands to the provider, so it
  // is cleared first.
  Status() {
    ::unsetenv("TOVAN_CONTEXT_LIMIT");
    session.usage.total_tokens = 425;
    session.accumulated_usage.total_tokens = 9000;
    // The mode shown is the agent's, handed to the operation, not the stored one.
    session.tovan_mode = provider::TovanMode::Chat;
  }

  // The limit reaches the operation through the provider. The command's argument text is there to
  // show that it has no effect on the answer.
  sm::StepResult status(std::uint64_t limit, const sm::Conversation& conversation, std::string name = "status") {
    auto provider = std::make_shared<provider_testing::ScriptedProvider>("scripted", limit);
    auto op = make_status_operation(provider::ModelConfig::for_model("m-test"), provider,
                                    provider::TovanMode::SmartApprove);
    auto ctx = context();
    sm::SlashCommand command{std::move(name), "ignored words"};
    return runtime.block_on(op->handle_command(command, session, conversation, ctx));
  }
};

TEST_F(Status, AnswersTheUserAloneAndEndsTheReply) {
  auto step = status(1000, {assistant_text("old"), user_text("/status", "k1")});
  ASSERT_TRUE(step) << step.error().message();
  ASSERT_TRUE(*step);
  EXPECT_TRUE((*step)->ends_turn);

  auto messages = shown();
  ASSERT_EQ(messages.size(), 2u);
  // The user's own command is shown again under its id, now hidden from the model. It comes before
  // the answer, which is hidden from the model too.
  EXPECT_EQ(messages[0].id, "k1");
  EXPECT_TRUE(messages[0].metadata.user_visible);
  EXPECT_FALSE(messages[0].metadata.agent_visible);
  const conversation::Message& answer = messages[1];
  EXPECT_EQ(answer.role, conversation::Role::Assistant);
  EXPECT_TRUE(answer.metadata.user_visible);
  EXPECT_FALSE(answer.metadata.agent_visible);
  // 425 of 1000 is 42.5%, which rounds up to 43%. The mode is the one given to the operation,
  // although the session holds Chat.
  EXPECT_EQ(answer.as_concat_text(),
            "**Session status**\n\n- Model: m-test\n- Provider: scripted\n- Mode: smart_approve\n- Tokens (lifetime): "
            "9000\n- Context: 425 / 1000 tokens (43%)");

  // The edits repeat for storage what was shown: first the command k1 is hidden from the model,
  // then the very message the user saw is appended.
  auto changes = edits(**step);
  ASSERT_EQ(changes.size(), 2u);
  const auto& hide = std::get<sm::edit::SetVisibility>(changes[0]);
  EXPECT_EQ(hide.id, "k1");
  EXPECT_TRUE(hide.user_visible);
  EXPECT_FALSE(hide.agent_visible);
  EXPECT_EQ(std::get<sm::edit::Append>(changes[1]).message, answer);
}

TEST_F(Status, UsageTable) {
  struct Case {
    std::optional<std::int32_t> current;
    std::uint64_t limit;
    std::string context;
  };
  // The percentage stays between 0 and 100, and a limit of 0 gives N/A instead of a division. 5000
  // of 1000 would be 500% and is shown as 100%. 1 of 201 is just under 0.5% and rounds down to 0%.
  // A missing count reads as 0.
  const Case cases[] = {
      {425, 0, "425 / 0 tokens (N/A)"},
      {5000, 1000, "5000 / 1000 tokens (100%)"},
      {std::nullopt, 1000, "0 / 1000 tokens (0%)"},
      {1, 200, "1 / 200 tokens (1%)"},  // 0.5 rounds away from zero
      {1, 201, "1 / 201 tokens (0%)"},
      {-5, 1000, "0 / 1000 tokens (0%)"},  // a damaged row's negative count
  };
  for (const auto& c : cases) {
    session.usage.total_tokens = c.current;
    // Without a lifetime count the line must still appear, with 0.
    session.accumulated_usage.total_tokens.reset();
    auto step = status(c.limit, {user_text("/status", "k1")});
    ASSERT_TRUE(step && *step);
    // shown() has to yield only this round's messages, or the count of 2 would fail from the
    // second case on.
    auto messages = shown();
    ASSERT_EQ(messages.size(), 2u);
    const std::string text = messages[1].as_concat_text();
    EXPECT_TRUE(text.ends_with("\n- Context: " + c.context)) << text;
    EXPECT_NE(text.find("- Tokens (lifetime): 0\n"), std::string::npos) << text;
  }
}

TEST_F(Status, ContextLimitSettingOverridesAndZeroFails) {
  ::setenv("TOVAN_CONTEXT_LIMIT", "500", 1);
  // The setting wins over the provider's 1000: 425 of 500 is 85%.
  auto step = status(1000, {user_text("/status", "k1")});
  ASSERT_TRUE(step && *step);
  auto messages = shown();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[1].as_concat_text().ends_with("425 / 500 tokens (85%)"));

  ::setenv("TOVAN_CONTEXT_LIMIT", "0", 1);
  auto failed = status(1000, {user_text("/status", "k1")});
  ::unsetenv("TOVAN_CONTEXT_LIMIT");
  // The variable is unset before this check, because a failing ASSERT leaves the test at once and
  // the 0 would stay set for later tests in the process.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "TOVAN_CONTEXT_LIMIT must be greater than 0");
  EXPECT_TRUE(shown().empty());
}

TEST_F(Status, OtherNamesAndUnstoredCommands) {
  // Names are compared with their case. An unknown name is declined with an empty optional, not an
  // error, so another operation may still take the command.
  auto other = status(1000, {user_text("/Status", "k1")}, "Status");
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);

  // The command is hidden by its id, so a message without one is an error. The next case has no
  // user message at all and fails earlier, at the search for the kickoff.
  auto unstored = status(1000, {user_text("/status")});
  ASSERT_FALSE(unstored);
  EXPECT_EQ(unstored.error().message(), "Persisted slash command message has no id");
  auto missing = status(1000, {assistant_text("x")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "state machine conversation has no kickoff message");
  EXPECT_TRUE(shown().empty());
}

TEST_F(Status, ReachedThroughTheSlashCommandOperation) {
  auto provider = std::make_shared<provider_testing::ScriptedProvider>("scripted", 1000);
  auto op = make_slash_command_operation({make_status_operation(provider::ModelConfig::for_model("m"), provider, provider::TovanMode::Auto)});
  // Leading blanks and a trailing word do not keep the text from being recognised as the status
  // command.
  auto step = run(*op, {user_text("  /status extra ", "k1")});
  ASSERT_TRUE(step && *step);
  EXPECT_TRUE((*step)->ends_turn);
  EXPECT_EQ(shown().size(), 2u);
}

}  // namespace
}  // namespace tovan::agent_state_machine::testing
