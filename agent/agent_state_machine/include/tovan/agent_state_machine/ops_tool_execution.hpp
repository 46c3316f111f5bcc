#pragma once
// The "tool_execution" operation: runs the turn's pending calls to the tools of the
// loaded extensions (the skills extension aside). Declined calls are answered at once;
// the others pass the policy and before-hooks one after another, then run side by side
// through the extension manager while their notifications and questions reach the front
// end; one user message answers every claimed call. It also offers the extensions' tools,
// their prompt section and their per-turn context to the model call.

#include <memory>
#include <string_view>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/agent_hooks.hpp>
#include <tovan/state_machine/operation.hpp>

namespace tovan::agent_state_machine {

using tovan::state_machine::OperationPtr;

// The extension whose tools the skills operation answers.
inline constexpr std::string_view kSkillsExtension = "skills";
inline constexpr std::string_view kManageExtensionsTool = "extensionmanager__manage_extensions";
inline constexpr std::string_view kExtensionsSectionIntro =
    "Extensions provide additional tools and context from different data sources and applications.\nYou can "
    "dynamically enable or disable extensions as needed to help complete tasks.\n\nBecause you dynamically load "
    "extensions, your conversation history may refer to interactions with extensions that are not currently "
    "active. The currently active extensions are below. Each of these extensions provides tools that are in your "
    "tool specification.";

class ToolExecutionOperation final : public tovan::state_machine::Operation {
public:
  ToolExecutionOperation(std::shared_ptr<agent::Agent> agent, std::shared_ptr<agent::AgentHooks> hooks);

  [[nodiscard]] std::string_view name() const override { return "tool_execution"; }

  // The prompt commands "prompts" and "prompt".
  async::Task<tovan::state_machine::StepResult> handle_command(
      const tovan::state_machine::SlashCommand& command, const tovan::state_machine::Session& session,
      const tovan::state_machine::Conversation& conversation,
      const tovan::state_machine::StepContext& context) override;
  // The tools of the loaded extensions but "skills"; a failed listing offers none.
  async::Task<Result<std::vector<mcp::Tool>>> pre_steps(const tovan::state_machine::Session& session) override;
  // Sub-directory hints of the folders the turn's calls touched, and the "extensions"
  // section (none while the code-execution extension is loaded).
  async::Task<Result<std::vector<tovan::state_machine::PromptSection>>> tool_steps(
      const tovan::state_machine::Session& session, const tovan::state_machine::Conversation& conversation) override;
  // The extensions' per-turn context texts.
  async::Task<Result<std::vector<std::string>>> post_steps(
      const tovan::state_machine::Session& session, const tovan::state_machine::Conversation& conversation) override;
  async::Task<tovan::state_machine::StepResult> run(const tovan::state_machine::Session& session,
                                                    const tovan::state_machine::Conversation& conversation,
                                                    const tovan::state_machine::StepContext& context) override;

private:
  std::shared_ptr<agent::Agent> agent_;
  std::shared_ptr<agent::AgentHooks> hooks_;
};

// Built with the agent (its approval mode, extension manager and elicitation channels)
// and a copy of its hook table (may be null).
[[nodiscard]] OperationPtr make_tool_execution_operation(std::shared_ptr<agent::Agent> agent,
                                                         std::shared_ptr<agent::AgentHooks> hooks);

}  // namespace tovan::agent_state_machine
