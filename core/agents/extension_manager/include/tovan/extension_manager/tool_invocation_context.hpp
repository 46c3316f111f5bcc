#pragma once
// On whose behalf one tool call runs, handed to the tool source with the call.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <tovan/async/channel.hpp>
#include <tovan/mcp_protocol/json_rpc.hpp>

namespace tovan::extension_manager {

using ServerNotification = mcp::Notification;
using NotificationSender = async::Sender<ServerNotification>;
using NotificationReceiver = async::Receiver<ServerNotification>;

struct ToolInvocationContext {
  std::string session_id;
  std::optional<std::filesystem::path> working_dir;  // passed through unchanged
  std::optional<std::string> tool_request_id;
  // Where the server's notifications during this call go, when the caller listens.
  std::shared_ptr<NotificationSender> notifications;

  [[nodiscard]] ToolInvocationContext with_notification_sender(NotificationSender sender) const {
    ToolInvocationContext copy = *this;
    copy.notifications = std::make_shared<NotificationSender>(std::move(sender));
    return copy;
  }
};

}  // namespace tovan::extension_manager
