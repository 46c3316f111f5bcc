#pragma once
// What the user's hooks hear once a tool call has finished: PostToolUse or
// PostToolUseFailure, then, after a success, the shell or file-edit after-event.

#include <memory>
#include <optional>
#include <string>

#include <tovan/agent/agent_hooks.hpp>
#include <tovan/agent/tool_hooks.hpp>
#include <tovan/async/spawn.hpp>

namespace tovan::agent {

// Copies of everything the post-call events need, so they outlive the dispatch.
struct PostToolEvents {
  std::shared_ptr<AgentHooks> hooks;  // may be null
  std::string session_id;
  std::string working_dir;
  std::string tool_name;
  std::string request_id;
  std::optional<conversation::Json> arguments;
  ToolKind kind = ToolKind::Other;
};

// Fires the events for a call that succeeded (`failed` false) or failed; answers the
// outcome's event (PostToolUse or PostToolUseFailure) also when no hook heard it.
async::Task<HookEvent> fire_post_tool_events(PostToolEvents events, bool failed);

}  // namespace tovan::agent
