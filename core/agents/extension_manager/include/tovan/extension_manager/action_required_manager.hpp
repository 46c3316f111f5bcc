#pragma once
// Routes action-required items (elicitations an MCP server raises during a tool call) to
// the one call waiting for them, keyed by session id and tool request id.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <tovan/async/async_mutex.hpp>
#include <tovan/async/channel.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/json/document.hpp>

namespace tovan::extension_manager {

struct ActionRequiredItem {
  json::Value data;  // the elicitation as the server sent it
};

inline constexpr std::size_t action_required_channel_capacity = 8;

class ActionRequiredManager;

// The stream of one call's items; dropping it unregisters the call in the background.
class ActionRequiredRegistration {
public:
  ActionRequiredRegistration(std::string session_id, std::string request_id,
                             async::Receiver<ActionRequiredItem> receiver,
                             std::shared_ptr<ActionRequiredManager> manager, async::Executor executor);
  ActionRequiredRegistration(ActionRequiredRegistration&&) noexcept = default;
  ActionRequiredRegistration& operator=(ActionRequiredRegistration&&) noexcept = default;
  ~ActionRequiredRegistration();

  // The next item, or none once every sender is gone and the channel is drained.
  async::Task<std::optional<ActionRequiredItem>> next();

private:
  std::string session_id_;
  std::string request_id_;
  async::Receiver<ActionRequiredItem> receiver_;
  std::shared_ptr<ActionRequiredManager> manager_;
  async::Executor executor_;
};

class ActionRequiredManager : public std::enable_shared_from_this<ActionRequiredManager> {
public:
  // None when the pair is registered already; the first registration keeps its channel.
  async::Task<std::optional<ActionRequiredRegistration>> register_tool_call(std::string session_id,
                                                                           std::string request_id);
  async::Task<void> unregister_tool_call(std::string session_id, std::string request_id);
  // Sends without waiting: "Tool call request not found for elicitation: {}", "stream is
  // full" or "stream closed" when it cannot.
  async::Task<std::expected<void, std::string>> deliver(std::string session_id, std::string request_id,
                                                        ActionRequiredItem item);

private:
  using Key = std::pair<std::string, std::string>;
  async::AsyncMutex mutex_;
  std::map<Key, async::Sender<ActionRequiredItem>> senders_;
};

}  // namespace tovan::extension_manager
