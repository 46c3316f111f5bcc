#pragma once
// The "codex" provider: one "codex exec --json" run per turn with the whole conversation
// as a transcript on its standard input; the answer comes in one piece when it has ended.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/cli_agents/cli_common.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::cli_agents {

struct CodexSettings {
  AgentCommand command;
  // "-c" overrides made from the session's extensions, in order.
  std::vector<std::string> config_overrides;
  bool skip_git_check = false;
  // CODEX_REASONING_EFFORT as configured, read at every turn.
  std::function<std::optional<std::string>()> reasoning_effort;
  // Where the per-turn image files go.
  std::filesystem::path images_folder;
};

// The answer text and usage of one run's output lines, or the error they report.
struct CodexAnswer {
  std::string text;
  conversation::Usage usage;
};
[[nodiscard]] std::expected<CodexAnswer, provider::ProviderError> parse_codex_output(
    const std::vector<std::string>& lines);

// "high" unless the effort (or the configured word) says otherwise.
[[nodiscard]] std::string codex_effort_word(std::optional<provider::ThinkingEffort> effort,
                                            const std::optional<std::string>& configured);

class CodexProvider : public provider::Provider, public provider::AgentSession {
public:
  explicit CodexProvider(CodexSettings settings);

  [[nodiscard]] std::string_view get_name() const override { return "codex"; }
  provider::AgentSession* agent_session() override { return this; }
  async::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(
      const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
      std::vector<provider::ToolDefinition> tools) override;
  async::Task<provider::ProviderResult<std::vector<std::string>>> fetch_supported_models() override;
  // Recorded for the session the calling task serves; the next turn of it uses it.
  async::Task<provider::ProviderResult<>> update_mode(provider::TovanMode mode) override;
  [[nodiscard]] bool runs_own_tools() const override { return true; }

private:
  provider::TovanMode mode_of(const std::string& session) const;

  CodexSettings settings_;
  mutable std::mutex modes_mutex_;
  std::map<std::string, provider::TovanMode> session_modes_;
};

}  // namespace tovan::cli_agents
