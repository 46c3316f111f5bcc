#pragma once
// The driver of one reply: picks, pass by pass, the first registry entry that takes a
// step. It never writes the session; the caller applies each step it hands back.

#include <functional>
#include <optional>

#include <tovan/state_machine/operation.hpp>

namespace tovan::state_machine {

// Applies one step to the stored session and sends the events about it; the agent's
// step application implements it.
using StepApplier = std::function<async::Task<Result<void>>(const Session& session, Step step,
                                                             const StepContext& context)>;

// Abandoned: cancellation was requested while the inputs were gathered.
struct InferenceAbandoned {};
using CollectResult = Result<std::variant<InferenceInputs, InferenceAbandoned>>;

class Machine {
public:
  Machine(OperationRegistry registry, async::CancellationToken cancel)
      : registry_(std::move(registry)), cancel_(std::move(cancel)) {}

  // One pass: an error, no step (nothing to do), or a step with `operation` set,
  // `ends_turn` forced when the reply was cancelled, and ids on all its messages.
  async::Task<StepResult> next_step(const Session& session, const Conversation& conversation,
                                    const StepContext& context);
  // Tools, prompt sections and context texts of every entry, in registry order.
  async::Task<CollectResult> collect_inference_inputs(const Session& session, const Conversation& conversation);
  // Gives the step's messages ids, then has `apply` store it.
  async::Task<Result<void>> commit_step(const StepApplier& apply, const Session& session, Step step,
                                        const StepContext& context);

  [[nodiscard]] const OperationRegistry& registry() const { return registry_; }
  [[nodiscard]] const async::CancellationToken& cancel() const { return cancel_; }

private:
  OperationRegistry registry_;
  async::CancellationToken cancel_;
};

}  // namespace tovan::state_machine
