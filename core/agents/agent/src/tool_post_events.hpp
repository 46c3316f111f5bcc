#pragma once
// What the user's hooks hear once a tool call has finished: PostToolUse or
// PostToolUseFailure, then, after a success, the shell or file-edit after-event.

#include <memory>
#include <optional>
#include <string>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/tool_hooks.hpp>
#include <tovan/extension_manager/tool_call.hpp>

namespace tovan::agent {

// Copies of everything the post-call events need, so they outlive the dispatch.
struct PostToolEvents {
  std::shared_ptr<Agent> agent;
  std::string session_id;
  std::string working_dir;
  std::string tool_name;
  std::string request_id;
  std::optional<conversation::Json> arguments;
  ToolKind kind = ToolKind::Other;
};

// Fires the events for a call that succeeded (`failed` false) or failed.
async::Task<void> fire_post_tool_events(PostToolEvents events, bool failed);

// Awaits the call's outcome, fires its events, then yields the outcome unchanged.
async::Task<extension_manager::ToolCallOutcome> with_post_tool_events(
    PostToolEvents events, async::Task<extension_manager::ToolCallOutcome> result);

}  // namespace tovan::agent
