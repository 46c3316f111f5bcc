/*
 * Decides whether a reply that is about to end gets another turn. The cases are tried in a fixed
 * order, steering messages, goal, grind goal, and the first that applies fills the GoalStep and
 * returns. Each goal case pairs a text for the model with a notice for the user.
 */
#include "goal_continuation.hpp"

#include "agent_messages.hpp"

namespace tovan::agent {

conversation::Message goal_check_message(const std::string& goal) {
  return agent_only_user_message("Before finishing, check whether the following goal has been fully met:\n\n**Goal:** " +
                                 goal + "\n\nIf not, continue working toward it.")
      .ensure_id();
}

conversation::Message grind_continuation_message(const std::string& goal) {
  return agent_only_user_message("Keep working. The grind goal is not yet complete:\n\n**Goal:** " + goal +
                                 "\n\nContinue until it is fully done.")
      .ensure_id();
}

async::Task<GoalStep> continue_for_goals(Agent& agent, std::string session_id, bool& goal_checked) {
  GoalStep step;
  if (co_await agent.has_pending_steering(session_id)) {
    // The next turn starts with them.
    step.keep_going = true;
    co_return step;
  }
  auto goal = co_await agent.goal();
  // The flag is the caller's and is set before returning, so the next call in the same reply skips
  // the goal and reaches the grind goal.
  if (goal && !goal_checked) {
    goal_checked = true;
    step.for_model = goal_check_message(*goal);
    step.notice = inline_notice("Goal: " + *goal);
    step.keep_going = true;
    co_return step;
  }
  auto grind = co_await agent.grind_goal();
  if (grind) {
    step.for_model = grind_continuation_message(*grind);
    step.notice = inline_notice("Grind: " + *grind);
    step.keep_going = true;
    co_return step;
  }
  // Reached with no grind goal and the goal absent or already checked; keep_going stays false.
  co_await agent.set_goal(std::nullopt);
  co_await agent.set_grind_goal(std::nullopt);
  co_return step;
}

}  // namespace tovan::agent
