#pragma once
// The "cursor-agent" provider: one "cursor-agent --print" run per turn with the whole
// conversation as a transcript; a failed run is told apart from a missing sign-in.

#include "tovan/async/task.hpp"
#include "tovan/cli_agents/cli_common.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::cli_agents {

// The answer text of the first "result" record; nothing when the output holds none (the
// agent stopped before its answer was done).
[[nodiscard]] std::optional<std::string> parse_cursor_response(const std::vector<std::string>& lines);

// Model names in the program's human-readable listing, "auto" first when any are found.
[[nodiscard]] std::vector<std::string> parse_cursor_model_lines(std::string_view output);

class CursorAgentProvider : public provider::Provider, public provider::AgentSession {
public:
  explicit CursorAgentProvider(AgentCommand command);

  [[nodiscard]] std::string_view get_name() const override { return "cursor-agent"; }
  provider::AgentSession* agent_session() override { return this; }
  async::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(
      const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
      std::vector<provider::ToolDefinition> tools) override;
  // The program's own listing ("models", then "--list-models"), else the known models.
  async::Task<provider::ProviderResult<std::vector<std::string>>> fetch_supported_models() override;
  [[nodiscard]] bool runs_own_tools() const override { return true; }

private:
  async::Task<bool> logged_in() const;

  AgentCommand command_;
};

}  // namespace tovan::cli_agents
