#pragma once
// Runs one delegated task to its end as a subagent and turns the outcome into one text:
// the recipe's structured final output when it produced one, else the first text of the
// last message. Every tool call the subagent makes is reported on `notifier` as a
// logging notification the parent can show.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tovan/agent/agent_config.hpp>
#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/conversation/message.hpp>
#include <tovan/mcp/json_rpc.hpp>
#include <tovan/recipe/recipe.hpp>
#include <tovan/summon/task_config.hpp>

namespace tovan::summon {

using ActivityCallback = std::function<void(const conversation::Message&)>;

struct SubagentRun {
  TaskConfig task;
  recipe::Recipe recipe;
  std::string session_id;  // the subagent's own session
  agent::AgentConfig agent_config;
  async::CancellationToken cancel;
  std::shared_ptr<ActivityCallback> activity;
  // Takes each tool-call notification; false when nobody listens any more.
  std::function<bool(mcp::Notification)> notifier;
};

// The notification of one tool call: logger "subagent:{id}", data of type
// "subagent_tool_request" with the call's name and arguments (null without).
[[nodiscard]] mcp::Notification subagent_tool_notification(const std::string& subagent_id, const std::string& tool,
                                                            const std::optional<Json>& arguments);

// The subagent's answer, or "-32603: Failed to execute task: {why}".
async::Task<Result<std::string>> execute_subagent_task(SubagentRun run);

// The durable assistant-turn count of a conversation: runs of user-visible assistant
// messages after the last user-visible user message without tool responses.
[[nodiscard]] std::uint32_t durable_turn_count(const std::vector<conversation::Message>& messages);

}  // namespace tovan::summon
