#pragma once
// The "retry" operation: at the end of a turn it puts the user's goal to the model once,
// sends it back to work while a grind goal stands, and runs a recipe's success checks,
// rewinding the turn to its kickoff message while retries are left; it also answers
// the /goal and /grind commands.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <tovan/agent/agent.hpp>
#include <tovan/state_machine/operation.hpp>

namespace tovan::agent_state_machine {

namespace sm = tovan::state_machine;

inline constexpr std::string_view kRetryOperationName = "retry";

// The two goal slots the operation reads and clears; the agent's own by default.
class GoalSlots {
public:
  virtual ~GoalSlots() = default;
  virtual async::Task<std::optional<std::string>> goal() = 0;
  virtual async::Task<void> set_goal(std::optional<std::string> goal) = 0;
  virtual async::Task<std::optional<std::string>> grind_goal() = 0;
  virtual async::Task<void> set_grind_goal(std::optional<std::string> goal) = 0;
};

std::shared_ptr<GoalSlots> agent_goal_slots(std::shared_ptr<agent::Agent> agent);

class RetryOperation final : public sm::Operation {
public:
  RetryOperation(std::shared_ptr<GoalSlots> goals, std::chrono::seconds check_timeout,
                 std::chrono::seconds on_failure_timeout)
      : goals_(std::move(goals)), check_timeout_(check_timeout), on_failure_timeout_(on_failure_timeout) {}

  [[nodiscard]] std::string_view name() const override { return kRetryOperationName; }
  async::Task<sm::StepResult> handle_command(const sm::SlashCommand& command, const sm::Session& session,
                                             const sm::Conversation& conversation,
                                             const sm::StepContext& context) override;
  async::Task<sm::StepResult> run(const sm::Session& session, const sm::Conversation& conversation,
                                  const sm::StepContext& context) override;

private:
  async::Task<sm::StepResult> recipe_retry(const sm::Session& session, const sm::Conversation& conversation,
                                           std::size_t kickoff, const sm::StepContext& context) const;

  std::shared_ptr<GoalSlots> goals_;
  std::chrono::seconds check_timeout_;
  std::chrono::seconds on_failure_timeout_;
};

// The agent's goal slots and the time limits of the success checks and of the
// on-failure command (used when the recipe sets none).
sm::OperationPtr make_retry_operation(std::shared_ptr<agent::Agent> agent, std::chrono::seconds retry_timeout,
                                      std::chrono::seconds on_failure_timeout);

}  // namespace tovan::agent_state_machine
