#pragma once
// The "claude-code" provider: one long-lived claude process per provider object, spoken to
// in stream-json. Each turn sends only the last user message; the process keeps the rest.
// In the approve modes the process asks before each tool, and the user's answer comes
// back through answer_permission_request.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tovan/async/async_mutex.hpp"
#include "tovan/async/oneshot.hpp"
#include "tovan/cli_agents/cli_common.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::cli_agents {

struct ClaudeCodeSettings {
  AgentCommand command;
  // The session's extensions as an MCP configuration file; none when there are none.
  std::optional<os::TempFile> mcp_config;
  // The folder "claude-code" with the system-prompt file goes under it.
  std::filesystem::path state_folder;
  // TOVAN_MODE as configured when the process starts.
  std::function<provider::TovanMode()> configured_mode;
};

// The user line of a turn: the last user message (or every message when none is one).
[[nodiscard]] std::string claude_user_line(const std::string& session_id,
                                           const std::vector<conversation::Message>& messages);

struct ClaudeSession;

// Questions of the process waiting for the user, by request id.
struct PendingPermissions {
  std::mutex mutex;
  std::map<std::string, async::OneshotSender<conversation::PermissionConfirmation>> waiting;
};

class ClaudeCodeProvider : public provider::Provider, public provider::AgentSession {
public:
  explicit ClaudeCodeProvider(ClaudeCodeSettings settings);
  ~ClaudeCodeProvider() override;

  [[nodiscard]] std::string_view get_name() const override { return "claude-code"; }
  provider::AgentSession* agent_session() override { return this; }
  async::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(
      const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
      std::vector<provider::ToolDefinition> tools) override;
  // The models the claude program offers, asked of a process of its own.
  async::Task<provider::ProviderResult<std::vector<std::string>>> fetch_supported_models() override;
  [[nodiscard]] bool skip_stream_retry() const override { return true; }
  [[nodiscard]] bool runs_own_tools() const override { return true; }
  [[nodiscard]] bool supports_tool_calls() const override { return false; }
  [[nodiscard]] bool replays_full_history() const override { return false; }
  // The first mode is kept; another one later is refused.
  async::Task<provider::ProviderResult<>> update_mode(provider::TovanMode mode) override;
  async::Task<bool> answer_permission_request(std::string request_id,
                                                 conversation::PermissionConfirmation confirmation) override;

  [[nodiscard]] const std::optional<os::TempFile>& mcp_config() const { return settings_.mcp_config; }

private:
  async::Task<provider::ProviderResult<std::shared_ptr<ClaudeSession>>> session(const provider::ModelConfig& config,
                                                                                   const std::string& system);

  ClaudeCodeSettings settings_;
  async::AsyncMutex start_;
  std::shared_ptr<ClaudeSession> session_;
  std::shared_ptr<PendingPermissions> pending_;
  std::mutex mode_mutex_;
  std::optional<provider::TovanMode> mode_;
};

}  // namespace tovan::cli_agents
