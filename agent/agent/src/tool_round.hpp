#pragma once

#include <tovan/log/context.hpp>
// One round of tool calls requested by one answer: inspection and permission, the
// user's confirmations, running the approved calls side by side, and the request and
// response messages the model sees next.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/tool_call_result.hpp>
#include <tovan/mcp/records.hpp>

namespace tovan::agent {

struct ToolRoundInput {
  std::shared_ptr<Agent> agent;
  std::string session_id;
  std::optional<std::filesystem::path> working_dir;
  provider::TovanMode mode = provider::TovanMode::Auto;
  async::CancellationToken cancel;
  std::vector<conversation::ToolRequest> requests;
  std::vector<conversation::Message> conversation;  // what the inspectors look at
  log::Context log_context;            // each call's span opens under it
};

struct ToolRoundOutcome {
  // A request message and a response message per request, in answer order; the
  // request messages were yielded already.
  std::vector<conversation::Message> messages;
  bool cancelled = false;
};

// Yields each request's message first, then confirmation requests and tool
// notifications while it runs; fails only when a confirmation can no longer be
// answered or an event cannot be handed over.
async::Task<Result<ToolRoundOutcome>> run_tool_round(const reply_stream::ReplySink& out, ToolRoundInput input);

}  // namespace tovan::agent
