#pragma once
// Starting the label tasks of a prompt turn and sending their results: a title as a
// "tool_call_update" carrying only "title", a chain summary as one carrying only
// "_meta"."tovan"."toolChainSummary" on the chain's first call. The tasks are detached
// on the connection; the turn never waits for them.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <tovan/acp/tool_call_labels.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp::server {

class AcpServerAgent;

// ("toolChainSummary", the record), the member a tool call's "_meta"."tovan" carries.
[[nodiscard]] std::pair<std::string, Json> tool_chain_summary_meta(const tool_call_labels::ToolChainSummary& summary);

// The summary stored with a request, for a tool call sent again; none when absent or
// malformed.
[[nodiscard]] std::optional<tool_call_labels::ToolChainSummary> stored_chain_summary(
    const conversation::ToolRequest& request);

void spawn_tool_call_title(std::shared_ptr<agent::Agent> agent, const acp_protocol::ConnectionHandle& connection,
                           std::shared_ptr<session::SessionManager> store, std::string session_id,
                           conversation::ToolRequest request);

// Nothing for a client that did not ask for labels.
void spawn_tool_chain_summary(const AcpServerAgent& server, std::vector<conversation::ToolRequest> chain,
                              std::shared_ptr<agent::Agent> agent, std::string session_id,
                              const acp_protocol::ConnectionHandle& connection);

}  // namespace tovan::acp::server
