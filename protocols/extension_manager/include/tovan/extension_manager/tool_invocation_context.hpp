#pragma once
// On whose behalf one tool call runs: the tool-source interface's call context.

#include <tovan/mcp_client/tool_call_context.hpp>

namespace tovan::extension_manager {

using mcp_client::NotificationSender;
using mcp_client::ServerNotification;
using NotificationReceiver = async::Receiver<ServerNotification>;
using ToolInvocationContext = mcp_client::ToolCallContext;

}  // namespace tovan::extension_manager
