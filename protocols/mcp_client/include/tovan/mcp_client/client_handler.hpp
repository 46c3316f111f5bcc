#pragma once
// The client's side of one connection as the protocol library calls it: its identity at
// initialize, the server's requests (ping, sampling, roots, elicitation) and the
// server's notifications (progress and log messages forwarded to subscribers, a changed
// tool list invalidating the extension manager's cache).

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <tovan/async/channel.hpp>
#include <tovan/mcp_client/active_tool_calls.hpp>
#include <tovan/mcp_client/elicitation.hpp>
#include <tovan/mcp_client/sampling.hpp>
#include <tovan/mcp/client.hpp>
#include <tovan/mcp/records.hpp>

namespace tovan::mcp_client {

struct ClientInfoOverride {
  std::optional<std::string> name;
  std::optional<std::string> version;
  // An object; present but empty differs from absent.
  std::optional<Json> extensions;
};

struct McpClientOptions {
  std::optional<ClientInfoOverride> client_info;
  // Absent: "2025-11-25", and the connect routine negotiates.
  std::optional<std::string> protocol_version;
  std::shared_ptr<ElicitationDelegate> elicitation_handler;
  bool apps_ui = false;
};

// The extension manager, as far as the handler reaches it.
class ToolsCacheOwner {
public:
  virtual ~ToolsCacheOwner() = default;
  virtual async::Task<void> invalidate_tools_cache() = 0;
};

// The senders of the client's notification subscriptions. Several connections may share
// one set, so that their notifications reach the subscribers with nothing in between.
struct NotificationSubscribers {
  std::mutex mutex;
  std::vector<async::Sender<mcp::Notification>> senders;
  // A subscriber whose channel is full is removed, so that it learns from the channel's
  // close that it missed some; otherwise it only misses the copy.
  bool drop_behind = false;

  // Offers a copy to every subscriber without waiting; a closed channel is removed.
  void offer(const mcp::Notification& notification);
};

// The agent's working folder, offered to the server as the client's single root.
struct WorkingDir {
  mutable std::shared_mutex mutex;
  std::filesystem::path path;
};

inline constexpr std::string_view default_client_version = "1.51.0";

class McpClientHandler final : public mcp::ClientHandler {
public:
  struct Parts {
    std::string client_name;
    std::filesystem::path working_dir;
    McpClientOptions options;
    std::shared_ptr<NotificationSubscribers> subscribers;
    std::shared_ptr<ProviderSlot> provider;
    std::shared_ptr<ActionRequiredManager> action_required;
    std::weak_ptr<ToolsCacheOwner> extension_manager;
    std::shared_ptr<ModelSettingsSource> models;
  };
  explicit McpClientHandler(Parts parts);

  mcp::InitializeRequestParams get_info() override;
  async::Task<std::expected<Json, mcp::ErrorObject>> handle_request(mcp::Request request,
                                                                    mcp::RequestContext context) override;
  async::Task<void> handle_notification(mcp::Notification notification) override;

  // Records the session of the client's requests. A connection serves one session: a
  // different identifier is a bug of the caller and throws std::logic_error
  // ("McpClient received requests from different sessions").
  void set_session_id(std::string_view session_id);
  [[nodiscard]] std::optional<std::string> current_session_id() const;
  // The session a server request belongs to: an echoed "agent-session-id", else the
  // recorded one.
  [[nodiscard]] std::optional<std::string> resolve_session_id(const Json& meta) const;

  [[nodiscard]] ActiveToolCalls::Guard register_active_tool_call(const std::string& session_id,
                                                                 const std::string& tool_call_request_id) {
    return active_tool_calls_->register_call(session_id, tool_call_request_id);
  }
  [[nodiscard]] const std::shared_ptr<ActiveToolCalls>& active_tool_calls() const { return active_tool_calls_; }
  [[nodiscard]] const std::shared_ptr<WorkingDir>& working_dir() const { return working_dir_; }

  [[nodiscard]] mcp::ListRootsResult list_roots() const;
  async::Task<std::expected<Json, mcp::ErrorObject>> create_message(const std::optional<Json>& params,
                                                                    const mcp::RequestContext& context);
  async::Task<std::expected<Json, mcp::ErrorObject>> create_elicitation(
      const std::optional<Json>& params, const mcp::RequestContext& context);

  static constexpr std::chrono::seconds elicitation_timeout{300};

private:
  Parts parts_;
  std::shared_ptr<ActiveToolCalls> active_tool_calls_ = ActiveToolCalls::create();
  std::shared_ptr<WorkingDir> working_dir_ = std::make_shared<WorkingDir>();
  mutable std::mutex session_mutex_;
  std::optional<std::string> current_session_id_;
};

// The file URL of an absolute path ("file:///a%20b"); "file://" and the path otherwise.
[[nodiscard]] std::string file_url(const std::filesystem::path& path);

}  // namespace tovan::mcp_client
