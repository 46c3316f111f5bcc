#pragma once
// The model-call entry of the state machine ("llm"): whether a call is due, the call
// itself (preparation, provider stream, the answer as step items) and the answers to
// open tool requests once the reply is cancelled.
//
//   auto llm = make_llm_inference_operation(config, provider, preparer);
//   registry.push_back(llm);  // always the last entry

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tovan/mcp/records.hpp>
#include <tovan/provider/model_config.hpp>
#include <tovan/provider/provider.hpp>
#include <tovan/state_machine/operation.hpp>

#include "tovan/async/task.hpp"

namespace tovan::state_machine {

inline constexpr std::string_view kLlmOperationName = "llm";

// What is actually sent in one model call.
struct PreparedInference {
  std::string system_prompt;
  std::vector<mcp::Tool> tools;
  std::vector<Message> messages;  // placed before the call (a turn-context message, say)
};

// Turns the inputs gathered from the operations into the call's prompt, tools and extra
// messages. Shared between tasks.
class InferencePreparer {
public:
  virtual ~InferencePreparer() = default;
  virtual async::Task<Result<PreparedInference>> prepare(const Session& session, const Conversation& conversation,
                                                         InferenceInputs inputs) = 0;
};

using InferencePreparerPtr = std::shared_ptr<InferencePreparer>;

// The sections' texts joined by a blank line (names ignored), the tools unchanged, no
// messages; the per-turn texts are dropped.
class DefaultInferencePreparer final : public InferencePreparer {
public:
  async::Task<Result<PreparedInference>> prepare(const Session& session, const Conversation& conversation,
                                                 InferenceInputs inputs) override;
};

// A provider that takes the MCP tool records of a call, metadata included, instead of
// bare definitions. The model-call entry uses this form when its provider has it.
class InferenceProvider : public provider::Provider {
public:
  // Default: the definitions of the tools through `stream`.
  virtual async::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream_tools(
      const provider::ModelConfig& config, std::string system, std::vector<Message> messages,
      std::vector<mcp::Tool> tools);
};

// The messages the model is shown for this conversation: agent-visible copies, tool
// requests before the kickoff message that never got a response removed, messages left
// empty dropped. Empty without a kickoff message.
std::vector<Message> inference_view(const Conversation& conversation);

// True when nothing but whitespace text and unsigned whitespace thinking was collected
// and no message reached the output-token limit.
bool is_empty_answer(const std::vector<Message>& answer);

class LlmInferenceOperation final : public Inference {
public:
  LlmInferenceOperation(provider::ModelConfig config, provider::ProviderPtr provider, InferencePreparerPtr preparer);

  [[nodiscard]] std::string_view name() const override { return kLlmOperationName; }
  async::Task<StepResult> prepare(const Session& session, const Conversation& conversation, std::optional<Step> result,
                                  const StepContext& context) override;
  [[nodiscard]] bool wants_inference(const Conversation& conversation) const override;
  async::Task<StepResult> infer(const Session& session, const Conversation& conversation, InferenceInputs inputs,
                                const StepContext& context) override;

private:
  provider::ModelConfig config_;
  provider::ProviderPtr provider_;
  InferenceProvider* tool_records_ = nullptr;  // provider_ in its tool-record form, when it has one
  InferencePreparerPtr preparer_;
};

// None as preparer: the default preparation.
InferencePtr make_llm_inference_operation(provider::ModelConfig config, provider::ProviderPtr provider,
                                          InferencePreparerPtr preparer = nullptr);

}  // namespace tovan::state_machine
