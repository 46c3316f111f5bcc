#pragma once
// The agent's preparation of each state-machine model call: the system prompt through
// the agent's prompt manager with the operations' sections, the tools shaped for code
// execution, the permission inspector's read-only view in smart-approve mode, and a
// turn-context message when that context changed within the turn.

#include <cstdint>
#include <memory>

#include <tovan/agent/agent.hpp>
#include <tovan/state_machine/inference.hpp>

namespace tovan::agent_state_machine {

namespace sm = tovan::state_machine;

class AgentInferencePreparer final : public sm::InferencePreparer {
public:
  AgentInferencePreparer(std::shared_ptr<agent::Agent> agent, std::uint64_t context_limit)
      : agent_(std::move(agent)), context_limit_(context_limit) {}

  async::Task<Result<sm::PreparedInference>> prepare(const sm::Session& session, const sm::Conversation& conversation,
                                                     sm::InferenceInputs inputs) override;

private:
  std::shared_ptr<agent::Agent> agent_;
  std::uint64_t context_limit_;
};

// `context_limit` is the model's, in tokens: below 32000 no turn-context message is sent.
sm::InferencePreparerPtr make_agent_inference_preparer(std::shared_ptr<agent::Agent> agent, std::uint64_t context_limit);

}  // namespace tovan::agent_state_machine
