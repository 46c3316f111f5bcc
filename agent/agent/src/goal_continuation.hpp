#pragma once
// What a turn that ended without tool calls does about waiting steering messages, the
// user's goal and the grind goal before the reply may end.

#include <optional>
#include <string>

#include <tovan/agent/agent.hpp>

namespace tovan::agent {

struct GoalStep {
  std::optional<conversation::Message> for_model;  // stored with the turn, never shown
  std::optional<conversation::Message> notice;     // shown, never stored
  bool keep_going = false;           // the reply goes on with another turn
};

// Steering messages waiting keep the reply going; a goal is checked once per reply
// (`goal_checked`), a grind goal at every such turn; with neither, both are cleared.
async::Task<GoalStep> continue_for_goals(Agent& agent, std::string session_id, bool& goal_checked);

conversation::Message goal_check_message(const std::string& goal);
conversation::Message grind_continuation_message(const std::string& goal);

}  // namespace tovan::agent
