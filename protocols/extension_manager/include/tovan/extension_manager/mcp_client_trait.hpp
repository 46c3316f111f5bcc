#pragma once
// The extension manager holds every tool source through the MCP client's interface, so
// a connected client, a reauthorizing wrapper and a platform extension are alike to it.

#include <memory>

#include <tovan/extension_manager/tool_invocation_context.hpp>
#include <tovan/mcp_client/mcp_client_trait.hpp>

namespace tovan::extension_manager {

using mcp_client::McpClientTrait;
using mcp::ServiceError;
template <class T>
using ServiceResult = mcp::ServiceResult<T>;

inline constexpr std::size_t notification_subscription_capacity = mcp_client::notification_channel_capacity;

using McpClientHandle = std::shared_ptr<McpClientTrait>;

}  // namespace tovan::extension_manager
