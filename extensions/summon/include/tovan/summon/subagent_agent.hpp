#pragma once
// The child agent of a delegated task, made ready for its first turn: built from the
// agent configuration, given the task's provider and model, its extensions and the
// recipe's final-output tool, and a system prompt rendered from "subagent_system.md"
// that tells it its turn limit, its id, its instructions and the tools it may use.

#include <memory>
#include <string>

#include <tovan/agent/agent_config.hpp>
#include <tovan/recipe/recipe.hpp>
#include <tovan/summon/task_config.hpp>

namespace tovan::summon {

inline constexpr std::string_view kSubagentTemplate = "subagent_system.md";
inline constexpr std::string_view kDefaultFirstMessage = "Begin.";

struct PreparedSubagent {
  std::shared_ptr<agent::Agent> agent;
  std::string first_message;  // the recipe's prompt, or "Begin."
};

// `session_id` is the subagent's own session; the provider, model and extensions are
// recorded on it. An extension that cannot start is logged and left out. Fails with
// "Failed to set provider on sub agent: {}", the final-output tool's error, or "Failed to
// render subagent system prompt: {}". `task` must carry max_turns.
async::Task<Result<PreparedSubagent>> prepare_subagent(agent::AgentConfig config, const recipe::Recipe& recipe,
                                                       const TaskConfig& task, std::string session_id);

}  // namespace tovan::summon
