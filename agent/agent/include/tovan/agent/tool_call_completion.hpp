#pragma once
// The step that ends every tool call the agent runs, on the reply loop and the state
// machine alike: oversized text is shortened first, then the outcome goes on the call's
// span, then the post-tool hooks hear of it. Hooks are told, they cannot change the outcome.

#include <memory>
#include <optional>
#include <string>

#include <tovan/agent/agent_hooks.hpp>
#include <tovan/agent/tool_hooks.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/conversation/message.hpp>
#include <tovan/log/context.hpp>

namespace tovan::agent {

using ToolCallOutcomeResult = conversation::ToolResult<conversation::CallToolResult>;

// What the dispatch hands over with the call's work; copies, so the step may outlive it.
struct ToolCallCompletion {
  log::Span span;        // the call's span; "output" is recorded only where it is declared
  bool capture = false;  // message-content capture as it was when the call started
  std::string request_id;
  std::string tool_name;
  std::optional<conversation::Json> arguments;
  ToolKind kind = ToolKind::Other;
  std::string session_id;
  std::string working_dir;
  std::shared_ptr<AgentHooks> hooks;  // null or empty: no hook context is built
};

// A ready outcome as the work of a call (a refused dispatch, a call the agent answers).
async::Task<ToolCallOutcomeResult> ready_outcome(ToolCallOutcomeResult outcome);

}  // namespace tovan::agent
