#pragma once
// The "gemini-cli" provider: one run of the gemini program per turn, read as stream-json.
// The program's own session is resumed on later turns, so only the first one carries
// the system prompt.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tovan/async/task.hpp"
#include "tovan/cli_agents/cli_common.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::cli_agents {

// Set once, by the first "init" event that names a session; never changed afterwards.
class SessionIdCell {
public:
  void set_if_empty(std::string id);
  [[nodiscard]] std::optional<std::string> get() const;

private:
  mutable std::mutex mutex_;
  std::optional<std::string> id_;
};

class GeminiCliProvider : public provider::Provider, public provider::AgentSession {
public:
  explicit GeminiCliProvider(AgentCommand command);

  [[nodiscard]] std::string_view get_name() const override { return "gemini-cli"; }
  provider::AgentSession* agent_session() override { return this; }
  async::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(
      const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
      std::vector<provider::ToolDefinition> tools) override;
  async::Task<provider::ProviderResult<std::vector<std::string>>> fetch_supported_models() override;
  [[nodiscard]] bool skip_stream_retry() const override { return true; }
  [[nodiscard]] bool runs_own_tools() const override { return true; }
  [[nodiscard]] bool supports_tool_calls() const override { return false; }

  [[nodiscard]] std::optional<std::string> cli_session_id() const { return session_->get(); }

private:
  AgentCommand command_;
  std::shared_ptr<SessionIdCell> session_;
};

}  // namespace tovan::cli_agents
