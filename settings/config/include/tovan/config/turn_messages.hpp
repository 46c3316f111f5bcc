#pragma once
// Small routines the agent loop uses when a turn cannot go on as usual, and the timing
// fields of a model answer.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/conversation/message.hpp"

namespace tovan::config {

// The agent-only user message added when a stop hook refuses to let the turn end.
[[nodiscard]] conversation::Message stop_hook_denial_message(std::string_view hook_name,
                                                             std::string_view reason);

// The answer to a slash command ("compact", "clear") that a provider keeping its own
// conversation cannot honour.
[[nodiscard]] std::string unavailable_command_message(std::string_view command,
                                                      std::string_view provider);

// True when the event has at least one rule in the table (a map from event kind to a
// list of rules).
template <class Table, class Kind>
[[nodiscard]] bool hooks_registered(const Table& table, const Kind& kind) {
  auto it = table.find(kind);
  return it != table.end() && !it->second.empty();
}

// Sets the time to the first token (when known) and the elapsed time, in whole
// milliseconds from `start`, each only when still empty; starts the usage record when
// there is none.
void record_inference_timing(std::optional<conversation::MessageUsage>& usage,
                             std::chrono::steady_clock::time_point start,
                             std::optional<std::chrono::steady_clock::time_point> first_token,
                             std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace tovan::config
