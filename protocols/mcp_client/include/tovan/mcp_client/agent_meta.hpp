#pragma once
// The agent's keys in a request's "_meta": which session, which working folder and
// which tool call the request serves. Servers echo them on their own requests.

#include <optional>
#include <string_view>

#include <tovan/mcp/json_rpc.hpp>

namespace tovan::mcp_client {

inline constexpr std::string_view agent_session_id_key = "agent-session-id";
inline constexpr std::string_view agent_working_dir_key = "agent-working-dir";
inline constexpr std::string_view agent_tool_call_request_id_key = "agent-tool-call-request-id";

// Whether `key` is one of the three, ignoring ASCII letter case.
[[nodiscard]] bool is_agent_meta_key(std::string_view key);

// The metadata object to send: `meta` (an object, or null for none) without any agent
// key, then the agent keys whose values are given and not empty, in the order session,
// working folder, tool call.
[[nodiscard]] Json inject_agent_meta(const Json& meta, std::string_view session_id,
                                     std::optional<std::string_view> working_dir,
                                     std::optional<std::string_view> tool_call_request_id);

// The first member of `meta` whose key equals `key` ignoring ASCII case: its text when it
// is a string, nothing otherwise (a member of another kind ends the search).
[[nodiscard]] std::optional<std::string> find_meta_text(const Json& meta, std::string_view key);

}  // namespace tovan::mcp_client
