#pragma once
// The summon extension: the `load` and `delegate` tools through which the model reads
// sources into its own context and hands tasks to subagents, in the foreground or as
// background tasks it collects later, and the per-turn summary of those tasks.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tovan/async/async_mutex.hpp>
#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/channel.hpp>
#include <tovan/async/join_handle.hpp>
#include <tovan/extension_manager/builtin_extension.hpp>
#include <tovan/extension_manager/platform_registry.hpp>
#include <tovan/summon/summon_sources.hpp>

namespace tovan::summon {

// Where a background task's tool-call notifications go: kept until a load listens, then
// offered to that load's channel (dropped when it is full or closed).
class NotificationSink {
public:
  explicit NotificationSink(std::shared_ptr<mcp_client::NotificationSender> forward_to = nullptr);
  // False only when the sink forwards to a channel whose receiver is gone.
  bool deliver(mcp::Notification notification);
  // Offers what was kept, in order, then forwards to `to`.
  void attach(std::shared_ptr<mcp_client::NotificationSender> to);
  // Keeps again what arrives (a wait that gave up).
  void detach();
  [[nodiscard]] std::size_t buffered() const;

private:
  mutable std::mutex mutex_;
  std::vector<mcp::Notification> kept_;
  std::shared_ptr<mcp_client::NotificationSender> forward_to_;
};

using TaskOutcome = Result<std::string>;

struct BackgroundTask {
  std::string id;  // the subagent session's id
  std::string description;
  std::chrono::steady_clock::time_point started_at;
  std::shared_ptr<std::atomic<std::uint32_t>> turns;
  std::shared_ptr<std::atomic<std::uint64_t>> last_activity_ms;
  async::JoinHandle<TaskOutcome> handle;
  async::CancellationSource cancel;
  async::CancellationSource finished;
  std::shared_ptr<NotificationSink> notifications;
};

struct CompletedTask {
  bool succeeded = false;
  std::string text;  // the answer, or the failure
  std::string id;
  std::string description;
  std::chrono::steady_clock::duration duration{};
  std::chrono::steady_clock::time_point completed_at;
  std::shared_ptr<NotificationSink> notifications;
  std::uint32_t turns = 0;
};

// "{n}s" in tens below a minute, else "{n}m".
[[nodiscard]] std::string format_age(std::uint64_t seconds);
// Eight digits, "_", anything without a further "_".
[[nodiscard]] bool is_task_id(std::string_view text);

class SummonClient final : public extension_manager::BuiltinExtension, public std::enable_shared_from_this<SummonClient> {
public:
  explicit SummonClient(extension_manager::PlatformExtensionContext context);
  ~SummonClient() override;

  ListToolsTask list_tools(std::string session_id, std::optional<std::string> cursor,
                           async::CancellationToken cancel) override;
  CallToolTask call_tool(const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
                         async::CancellationToken cancel) override;
  [[nodiscard]] std::optional<std::string> get_instructions() const override;
  async::Task<std::optional<std::string>> get_moim(std::string session_id) override;

  // Moves finished background tasks to the completed ones and expires old results.
  async::Task<void> cleanup_completed_tasks();

private:
  using Handled = std::expected<mcp::CallToolResult, std::string>;

  async::Task<Handled> handle_delegate(std::string session_id, std::optional<Json> arguments,
                                       async::CancellationToken cancel,
                                       std::shared_ptr<mcp_client::NotificationSender> notifier);
  async::Task<Handled> handle_load(std::string session_id, std::optional<Json> arguments,
                                   std::shared_ptr<mcp_client::NotificationSender> notifier);
  async::Task<Handled> load_background_task(std::string id, std::shared_ptr<mcp_client::NotificationSender> notifier,
                                            bool cancel, bool peek);
  async::Task<std::vector<Source>> get_sources(std::string session_id, std::filesystem::path working_dir);
  async::Task<std::uint32_t> refresh_turn_count(std::string id, std::shared_ptr<std::atomic<std::uint32_t>> turns);

  extension_manager::PlatformExtensionContext context_;

  struct SourceCache {
    std::filesystem::path working_dir;
    std::chrono::steady_clock::time_point cached_at;
    std::vector<Source> sources;
  };
  async::AsyncMutex source_mutex_;
  std::optional<SourceCache> source_cache_;
  // Lock order: completed before background whenever both are held.
  async::AsyncMutex completed_mutex_;
  std::map<std::string, CompletedTask> completed_tasks_;
  async::AsyncMutex background_mutex_;
  std::map<std::string, BackgroundTask> background_tasks_;

  friend struct SummonAccess;
};

// The registry factory: no client without a session store.
[[nodiscard]] extension_manager::PlatformClientFactory summon_client_factory();

}  // namespace tovan::summon
