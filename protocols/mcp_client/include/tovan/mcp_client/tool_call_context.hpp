#pragma once
// On whose behalf a tool call runs, handed to the tool source with the call.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <tovan/async/channel.hpp>
#include <tovan/mcp/json_rpc.hpp>

namespace tovan::mcp_client {

using ServerNotification = mcp::Notification;
using NotificationSender = async::Sender<ServerNotification>;

struct ToolCallContext {
  std::string session_id;
  std::optional<std::filesystem::path> working_dir;
  // The model's tool request this call answers; empty counts as absent.
  std::optional<std::string> tool_call_request_id;
  // Where the source's notifications during this call go, when the caller listens.
  std::shared_ptr<NotificationSender> notifications;

  [[nodiscard]] ToolCallContext with_notification_sender(NotificationSender sender) const {
    ToolCallContext copy = *this;
    copy.notifications = std::make_shared<NotificationSender>(std::move(sender));
    return copy;
  }
};

}  // namespace tovan::mcp_client
