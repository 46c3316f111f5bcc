#pragma once
// The agent's road into the state machine. The agent library cannot see the operations
// (they live above it), so the operations library installs, once per process, the
// function that builds a turn's operation registry; a state-machine reply without it
// fails with kNoStateMachineOperations.
//
//   install_operation_registry_builder([](const StateMachineTurnInputs& in) { ... });
//   auto stream = co_await agent->reply(message, {.id = session_id}, cancel, true);

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/agent/agent.hpp>
#include <tovan/reply_stream/step_context.hpp>
#include <tovan/state_machine/operation.hpp>

namespace tovan::agent {

inline constexpr std::string_view kNoStateMachineOperations =
    "state machine operations are not installed in this program";

// What one run of a state-machine turn is built from.
struct StateMachineTurnInputs {
  std::shared_ptr<Agent> agent;
  provider::ProviderPtr provider;
  provider::ModelConfig model_config;
  std::uint64_t context_limit = 0;        // tokens
  std::optional<std::uint32_t> max_turns;  // the caller's limit, when it gave one
  async::CancellationToken cancel;
  std::shared_ptr<SteeringQueue> steering;  // the session's queue
};

using OperationRegistryBuilder = std::function<tovan::state_machine::OperationRegistry(const StateMachineTurnInputs&)>;

// Installs the builder for the life of the process. The first one stays: later calls
// return false and drop theirs.
bool install_operation_registry_builder(OperationRegistryBuilder builder);
// The installed builder, or the error kNoStateMachineOperations.
[[nodiscard]] Result<const OperationRegistryBuilder*> operation_registry_builder();

// The body of one state-machine run: takes steps and sends their events through the
// context it is lent.
using TurnBody = std::function<async::Task<Result<void>>(const tovan::reply_stream::StepContext&)>;

// The events `body` sends, in order, through a channel of kEventChannelCapacity items:
// the run never gets more than that far ahead of the consumer. `body` runs with
// `session_id` as the current session (session_context). A failed run's error is the
// last item and events still queued then are dropped; after a successful run the queued
// events are passed on until every sender is gone. Dropping the stream abandons the run.
reply_stream::ReplyStream turn_event_stream(const async::Executor& ex, std::string session_id, TurnBody body,
                              async::CancellationToken cancel);

// What the agent keeps per session across state-machine turns.
struct SessionTurnState {
  std::shared_ptr<SteeringQueue> steering;
};

}  // namespace tovan::agent
