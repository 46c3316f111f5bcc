/*
 * Checks how the slash command operation offers a typed command to its handlers. Recording
 * handlers note each command they are offered, then fail, pass or take the step. The operation
 * parses the kickoff message and asks the handlers in list order until one takes the step or
 * fails. The tests read the returned step together with the recorded offers, since the offers show
 * who was asked.
 */
#include <tovan/agent_state_machine/ops_slash_command.hpp>

#include "ops_test_support.hpp"

namespace tovan::agent_state_machine::testing {
namespace {

// Records the commands it is offered; takes the step when its name matches.
class Handler : public sm::Operation {
public:
  Handler(std::string name, std::string takes, bool fails = false)
      : name_(std::move(name)), takes_(std::move(takes)), fails_(fails) {}
  [[nodiscard]] std::string_view name() const override { return name_; }
  async::Task<sm::StepResult> handle_command(const sm::SlashCommand& command, const sm::Session&,
                                             const sm::Conversation&, const sm::StepContext&) override {
    // Recorded before the handler fails, passes or takes the step, so the list counts each time it
    // was asked.
    offered.push_back(command);
    if (fails_) {
      co_return std::unexpected(Error("handler failed"));
    }
    if (command.name != takes_) {
      // An empty optional means "not mine" and lets the next handler be asked; an error would stop
      // the round.
      co_return std::optional<sm::Step>();
    }
    sm::Step step;
    step.operation = name_;
    step.ends_turn = true;
    co_return std::optional<sm::Step>(std::move(step));
  }
  std::vector<sm::SlashCommand> offered;

private:
  std::string name_;
  std::string takes_;
  bool fails_;
};

class SlashCommand : public OpsFixture {
protected:
  std::shared_ptr<Handler> first = std::make_shared<Handler>("first", "one");
  std::shared_ptr<Handler> second = std::make_shared<Handler>("second", "two");
  // Takes the same name as the second handler, so an offer recorded here for "/two" would show
  // that the round went on too long.
  std::shared_ptr<Handler> third = std::make_shared<Handler>("third", "two");
  sm::OperationPtr op = make_slash_command_operation({first, second, third});
};

TEST_F(SlashCommand, OffersTheCommandInOrderUntilOneTakesIt) {
  auto step = run(*op, {assistant_text("earlier"), user_text("/two  some args ", "k1")});
  ASSERT_TRUE(step) << step.error().message();
  ASSERT_TRUE(*step);
  EXPECT_EQ((*step)->operation, "second");
  ASSERT_EQ(first->offered.size(), 1u);
  EXPECT_EQ(first->offered[0].name, "two");
  EXPECT_EQ(first->offered[0].arguments, "some args");
  EXPECT_EQ(second->offered.size(), 1u);
  EXPECT_TRUE(third->offered.empty());
}

TEST_F(SlashCommand, UnclaimedCommandsAndOrdinaryPromptsGoOn) {
  // "/" alone is offered to everyone, with an empty name.
  for (const char* text : {"/nobody", "/", "just a question", "/two"}) {
    sm::Conversation conversation = {user_text(text, "k1")};
    if (std::string_view(text) == "/two") {
      // Something was already added to the turn: no longer a command.
      conversation.push_back(assistant_text("answer"));
    }
    auto step = run(*op, conversation);
    ASSERT_TRUE(step) << text;
    EXPECT_FALSE(*step) << text;
  }
  // Two offers from four texts: "/nobody" and "/". The question is no command, and "/two" is
  // followed by an answer.
  ASSERT_EQ(third->offered.size(), 2u);
  EXPECT_EQ(third->offered[0].name, "nobody");
  EXPECT_EQ(third->offered[1].name, "");
}

TEST_F(SlashCommand, HandlerErrorEndsTheRunAndAMissingKickoffIsAnError) {
  auto failing = std::make_shared<Handler>("failing", "", true);
  auto with_failure = make_slash_command_operation({failing, second});
  auto step = run(*with_failure, {user_text("/two", "k1")});
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().message(), "handler failed");
  // The second handler would have taken "/two", but the error stopped the round before it.
  EXPECT_TRUE(second->offered.empty());

  auto missing = run(*op, {assistant_text("hi")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "state machine conversation has no kickoff message");
}

}  // namespace
}  // namespace tovan::agent_state_machine::testing
