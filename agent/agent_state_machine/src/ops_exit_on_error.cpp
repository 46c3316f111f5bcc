/*
 * Ends the turn when the last message holds an error, and otherwise returns nothing so that the
 * turn can go on.
 */
#include "tovan/agent_state_machine/ops_exit_on_error.hpp"

#include <algorithm>

namespace tovan::agent_state_machine {

namespace sm = tovan::state_machine;

namespace {

class ExitOnErrorOperation final : public sm::Operation {
public:
  [[nodiscard]] std::string_view name() const override { return "exit_on_error"; }

  async::Task<sm::StepResult> run(const sm::Session&, const sm::Conversation& conversation,
                                  const sm::StepContext&) override {
    if (conversation.empty()) {
      co_return std::optional<sm::Step>();
    }
    const auto& content = conversation.back().content;
    // One error item anywhere in the last message is enough, even beside text. Errors in older
    // messages do not count, so a turn that moved on after a failure is not stopped by it.
    bool failed = std::any_of(content.begin(), content.end(), [](const conversation::MessageContent& c) {
      return std::holds_alternative<conversation::ErrorContent>(c);
    });
    if (!failed) {
      co_return std::optional<sm::Step>();
    }
    sm::Step step;
    step.ends_turn = true;
    co_return std::optional<sm::Step>(std::move(step));
  }
};

}  // namespace

sm::OperationPtr make_exit_on_error_operation() { return std::make_shared<ExitOnErrorOperation>(); }

}  // namespace tovan::agent_state_machine
