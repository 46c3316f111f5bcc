#pragma once
// Turning a stored session into the running agent that serves it on one connection.

#include <expected>
#include <memory>
#include <string>

#include <tovan/acp/server_agent.hpp>
#include <tovan/agent/execution_manager.hpp>
#include <tovan/session_record/session.hpp>


namespace tovan::acp::server {

// -32002 with data "Session not found: <id>".
[[nodiscard]] acp_protocol::Error session_not_found(const std::string& session_id);

// The agent manager's agent for the session, given what the client declared at
// initialize. An authentication failure is -32000 without data; any other failure is
// -32603 "Failed to create agent: <cause>".
// The extension outcomes come with an agent this call built.
async::Task<std::expected<agent::SessionAgent, acp_protocol::Error>> create_session_agent(AcpServerAgent& server,
                                                                           const acp_protocol::ConnectionHandle& connection,
                                                                           const session_record::Session& session);

// Asks the provider to resume its own session when the conversation's newest run was on
// it; a refusal is only logged.
async::Task<void> resume_provider_session(const provider::ProviderPtr& provider,
                                          const std::optional<session_record::Conversation>& conversation);

// [{"name", "success", "error" when it failed}, ...]
[[nodiscard]] Json extension_results_value(const std::vector<agent::ExtensionLoadResult>& results);

// True when some message of the chain is an authentication-required refusal.
[[nodiscard]] bool is_auth_required(const tovan::Error& error);

}  // namespace tovan::acp::server
