#pragma once
// The turn-context message: time, working folder, extension context, compaction status
// and turn budget, for the model only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tovan/agent/agent.hpp>

namespace tovan::agent {

std::string xml_element(std::string_view tag, std::string_view content);
std::optional<std::string> turn_budget(std::uint32_t turns_taken, std::uint32_t limit);
// "~{}k tokens remaining" once half the compaction budget is used.
std::optional<std::string> compaction_status_text(std::optional<std::int32_t> total_tokens,
                                                  std::optional<std::uint64_t> context_limit, double threshold);
// The message of the given parts; nothing for a known limit below 32000 tokens.
std::optional<conversation::Message> turn_context_message_of(std::string working_dir, std::optional<std::uint64_t> context_limit,
                                               std::vector<std::string> sections, std::string current_time);
// "%Y-%m-%d %H:%M:00 %:z" of the local time.
std::string local_time_text(std::chrono::system_clock::time_point when);

// TOVAN_AUTO_COMPACT_THRESHOLD, 0.8 when unreadable.
double auto_compact_threshold();

// Builds the message for a run of the reply loop from the stored session.
async::Task<std::optional<conversation::Message>> turn_context_message(Agent& agent, std::string session_id,
                                                         std::uint32_t turns_taken, std::uint32_t max_turns,
                                                         std::chrono::system_clock::time_point started);

}  // namespace tovan::agent
