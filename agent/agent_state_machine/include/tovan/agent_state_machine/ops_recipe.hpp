#pragma once
// The "recipe" operation: while the session's recipe declares a structured `response`,
// the model is offered the final-output tool and told to use it; its calls are run here,
// a plain answer draws a reminder, and the collected JSON becomes the assistant's answer.
// It also runs recipe slash commands, which install the recipe for the session.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tovan/agent/agent_hooks.hpp>
#include <tovan/config/config.hpp>
#include <tovan/provider/provider.hpp>
#include <tovan/state_machine/operation.hpp>

namespace tovan::agent_state_machine {

using tovan::state_machine::OperationPtr;

// The recipe's response schema: none without a recipe or a `response`; an error for a
// schema that cannot be used ("json_schema is required", ...).
[[nodiscard]] Result<std::optional<conversation::Json>> recipe_response_schema(
    const tovan::state_machine::Session& session);

// The arguments of the newest successful final-output call of the turn, as compact JSON,
// provided every call of its assistant turn has been answered.
[[nodiscard]] std::optional<std::string> collect_final_output(std::span<const conversation::Message> turn);
// Another call of the assistant turn that holds `id` still waits for its answer (the
// final-output tool's own calls aside).
[[nodiscard]] bool has_other_unanswered_calls(std::span<const conversation::Message> turn, std::string_view id);

class RecipeOperation final : public tovan::state_machine::Operation {
public:
  // `config` must outlive the operation (the process-wide store in the program).
  RecipeOperation(provider::ProviderPtr provider, std::shared_ptr<agent::AgentHooks> hooks, const config::Config& config);

  [[nodiscard]] std::string_view name() const override { return "recipe"; }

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
  provider::ProviderPtr provider_;
  std::shared_ptr<agent::AgentHooks> hooks_;
  const config::Config* config_;
};

// Built with the session's provider and a copy of the agent's hook table; reads the
// process-wide configuration for the configured recipe commands.
[[nodiscard]] OperationPtr make_recipe_operation(provider::ProviderPtr provider, std::shared_ptr<agent::AgentHooks> hooks);

}  // namespace tovan::agent_state_machine
