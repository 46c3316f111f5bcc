#pragma once
// The "max_turns" operation: stops a turn after a fixed number of assistant replies with
// a question to the user, and tells the model its budget once half of it is used.

#include <cstdint>
#include <span>

#include <tovan/agent/turn_limit.hpp>
#include <tovan/state_machine/operation.hpp>

namespace tovan::agent_state_machine {

inline constexpr std::string_view kMaxTurnsReached = agent::kTurnLimitText;

// Runs of consecutive assistant messages in `turn`; a run counts once.
std::uint64_t assistant_reply_count(std::span<const conversation::Message> turn);

::tovan::state_machine::OperationPtr make_max_turns_operation(std::uint32_t max_turns);

}  // namespace tovan::agent_state_machine
