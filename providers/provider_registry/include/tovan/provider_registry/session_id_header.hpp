#pragma once
// The request hook every provider's HTTP client carries: it sends the id of the agent
// session a request runs for (the task-local session context) under one header, so a
// service can tie its requests to a session. Requests outside every session go as they are.

#include <memory>
#include <string>

#include "tovan/http/api_client.hpp"

namespace tovan::provider_registry {

inline constexpr const char* kSessionIdHeader = "agent-session-id";

// `name` must be a valid header name (see resolve_session_id_header for overrides).
std::shared_ptr<const http::RequestDecorator> session_id_header(std::string name = kSessionIdHeader);

}  // namespace tovan::provider_registry
