#pragma once
// The "unknown_tool" operation: the last of the operations that answer tool calls. Every
// call of the turn still pending after them gets a tool response that tells the model
// why nothing ran: declined, unparsable, not available, skipped in chat mode, or the
// final-output tool without a recipe response. It never runs a tool.

#include <memory>
#include <string_view>

#include <tovan/agent/agent_hooks.hpp>
#include <tovan/state_machine/operation.hpp>

namespace tovan::agent_state_machine {

using tovan::state_machine::OperationPtr;

inline constexpr std::string_view kFinalOutputNotDefinedText = "Final output tool not defined";

class UnknownToolOperation final : public tovan::state_machine::Operation {
public:
  explicit UnknownToolOperation(std::shared_ptr<agent::AgentHooks> hooks) : hooks_(std::move(hooks)) {}

  [[nodiscard]] std::string_view name() const override { return "unknown_tool"; }

  async::Task<tovan::state_machine::StepResult> run(const tovan::state_machine::Session& session,
                                                    const tovan::state_machine::Conversation& conversation,
                                                    const tovan::state_machine::StepContext& context) override;

private:
  std::shared_ptr<agent::AgentHooks> hooks_;
};

// "Tool '{}' is not available."
[[nodiscard]] std::string tool_not_available_text(std::string_view tool_name);

// Built with a copy of the agent's hook table (may be null).
[[nodiscard]] OperationPtr make_unknown_tool_operation(std::shared_ptr<agent::AgentHooks> hooks);

}  // namespace tovan::agent_state_machine
