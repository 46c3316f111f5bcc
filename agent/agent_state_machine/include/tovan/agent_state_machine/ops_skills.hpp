#pragma once
// The "skills" operation: lists the installed skills in the system prompt, offers the
// model the load_skill tool and answers its calls, and runs /skills and skill slash
// commands.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tovan/agent/agent_hooks.hpp>
#include <tovan/config/config.hpp>
#include <tovan/skills/source.hpp>
#include <tovan/state_machine/operation.hpp>

namespace tovan::agent_state_machine {

using tovan::state_machine::OperationPtr;

inline constexpr std::string_view kLoadSkillToolName = "load_skill";

// The load_skill tool as this operation offers it.
[[nodiscard]] mcp::Tool load_skill_tool_definition();

// The system-prompt text listing `sources` (skills and built-in skills only, by name then
// path); none when there is no such skill.
[[nodiscard]] std::optional<std::string> skills_prompt_section(std::vector<skills::Source> sources);

// What one load_skill call with these arguments answers: the loaded text, or an error
// text (is_error).
struct LoadSkillAnswer {
  std::string text;
  bool is_error = false;
};
[[nodiscard]] LoadSkillAnswer load_skill(const std::optional<conversation::Json>& arguments,
                                         const std::vector<skills::Source>& sources, const config::Config& config);

class SkillsOperation final : public tovan::state_machine::Operation {
public:
  // `config` must outlive the operation (the process-wide store in the program).
  SkillsOperation(std::shared_ptr<agent::AgentHooks> hooks, const config::Config& config);

  [[nodiscard]] std::string_view name() const override { return "skills"; }

  async::Task<tovan::state_machine::StepResult> handle_command(
      const tovan::state_machine::SlashCommand& command, const tovan::state_machine::Session& session,
      const tovan::state_machine::Conversation& conversation,
      const tovan::state_machine::StepContext& context) override;
  async::Task<Result<std::vector<mcp::Tool>>> pre_steps(const tovan::state_machine::Session& session) override;
  async::Task<Result<std::vector<tovan::state_machine::PromptSection>>> tool_steps(
      const tovan::state_machine::Session& session, const tovan::state_machine::Conversation& conversation) override;
  async::Task<tovan::state_machine::StepResult> run(const tovan::state_machine::Session& session,
                                                    const tovan::state_machine::Conversation& conversation,
                                                    const tovan::state_machine::StepContext& context) override;

private:
  [[nodiscard]] std::vector<skills::Source> discover(const tovan::state_machine::Session& session) const;

  std::shared_ptr<agent::AgentHooks> hooks_;
  const config::Config* config_;
};

// Built with a copy of the agent's hook table; reads the process-wide configuration.
[[nodiscard]] OperationPtr make_skills_operation(std::shared_ptr<agent::AgentHooks> hooks);

}  // namespace tovan::agent_state_machine
