#pragma once
// The agent's model call inside the state machine: a wrapper around the agent's
// provider that sends through the agent's usual request path (tool shim, first-item
// retry, request span), tells the model which tools exist after a call to an unknown
// one, repairs near-miss tool names and records the advertised tool names on each
// assistant message; and the "llm" entry built over it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/response_dispatch.hpp>
#include <tovan/state_machine/inference.hpp>

namespace tovan::agent_state_machine {

namespace sm = tovan::state_machine;

inline constexpr std::string_view kAdvertisedToolsKey = "advertised_tools";
inline constexpr std::string_view kUnclaimedToolMark = "tovan.unclaimed_tool";

// The name repair is the ordinary reply loop's (AdvertisedTool, repaired_tool_name).

class LlmOperationProvider final : public sm::InferenceProvider {
public:
  explicit LlmOperationProvider(provider::ProviderPtr inner) : inner_(std::move(inner)) {}

  [[nodiscard]] std::string_view get_name() const override { return inner_->get_name(); }
  // The inner provider's own session: the model call resumes it and records its id.
  provider::AgentSession* agent_session() override { return inner_->agent_session(); }
  provider::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(
      const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
      std::vector<provider::ToolDefinition> tools) override;
  provider::Task<std::uint64_t> fetch_context_limit(std::string model, std::optional<std::uint64_t> known) override;
  provider::Task<provider::ModelInfo> model_info(std::string model) override;

  provider::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream_tools(
      const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
      std::vector<mcp::Tool> tools) override;

  [[nodiscard]] const provider::ProviderPtr& inner() const { return inner_; }

private:
  provider::ProviderPtr inner_;
};

// The "llm" entry: the agent's provider of this moment wrapped, the model settings and
// the agent's inference preparation.
sm::InferencePtr make_llm_operation(provider::ModelConfig config, provider::ProviderPtr provider,
                                     sm::InferencePreparerPtr preparer);

}  // namespace tovan::agent_state_machine
