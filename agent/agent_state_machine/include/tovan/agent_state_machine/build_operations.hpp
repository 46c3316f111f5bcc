#pragma once
// The operations of one state-machine run, in the order the machine asks them, and the
// turn settings they are made with.
//
//   install_state_machine();  // once per process, before the first state-machine reply

#include <cstddef>
#include <cstdint>
#include <optional>

#include <tovan/agent/state_machine_turn.hpp>
#include <tovan/config/config.hpp>
#include <tovan/state_machine/operation.hpp>

namespace tovan::agent_state_machine {

struct TurnSettings {
  std::uint32_t max_turns = 1000;
  std::uint64_t retry_timeout_seconds = 300;
  std::uint64_t on_failure_timeout_seconds = 600;
  std::uint32_t stop_hook_block_cap = 8;
  double auto_compact_threshold = 0.8;  // as read, unchecked
  std::size_t tool_call_cutoff = 10;    // as set, else derived from the context limit
  bool tool_pair_summarization = true;
};

// The settings of one run. A setting that is absent or does not read as its type takes
// its default; TOVAN_MAX_TURNS is not read when the caller gave a limit.
[[nodiscard]] TurnSettings read_turn_settings(const config::Config& config, std::optional<std::uint32_t> max_turns,
                                              std::uint64_t context_limit);

// entry_hook, slash_command (over the operations from steer to exit_on_error, then
// status), steer, max_turns, bang_shell, compaction (left out for a provider that
// skips stream retries), tool_pair_compaction, tool_approval, doctor, project, skills,
// recipe, tool_execution, unknown_tool, retry, stop_hook, exit_on_error, and the model
// call last.
[[nodiscard]] tovan::state_machine::OperationRegistry build_state_machine_operations(
    const agent::StateMachineTurnInputs& inputs, const TurnSettings& settings);
// The same with the settings of the process-wide configuration.
[[nodiscard]] tovan::state_machine::OperationRegistry build_state_machine_operations(
    const agent::StateMachineTurnInputs& inputs);

// Hands the agent library the builder above; later calls change nothing.
void install_state_machine();

}  // namespace tovan::agent_state_machine
