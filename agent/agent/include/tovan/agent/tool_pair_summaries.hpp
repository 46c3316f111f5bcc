#pragma once
// Summaries of old tool calls during a reply: the cutoff that decides when a batch is
// due, the background pass started with a provider turn, and what its output changes in
// the stored session once the iteration ends.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tovan/agent/agent.hpp>

namespace tovan::agent {

// TOVAN_TOOL_CALL_CUTOFF when it reads as an unsigned integer (0 included), else
// computed from the model's context limit (128000 when unknown).
async::Task<std::uint64_t> tool_call_cutoff(Agent& agent, provider::ModelConfig config);
// limit × threshold × 3 / 20000 within [10, 500]; a threshold outside (0, 1] counts as 0.8.
std::uint64_t computed_tool_call_cutoff(std::uint64_t context_limit, double threshold);

std::uint64_t count_tool_requests(const std::vector<conversation::Message>& messages);

// The ids of the messages taking part in the call: each message with an id whose first
// request or response of that call id is found, in conversation order.
std::vector<std::string> tool_pair_message_ids(const std::vector<conversation::Message>& messages, const std::string& tool_id);

// For each summary whose call sits in exactly two stored messages: both hidden from the
// model, then the summary stored. Other summaries are dropped with a warning; the first
// store failure ends it (the pairs before it stay applied).
// Each entry: the summary and the tool call id it stands for.
async::Task<Result<void>> apply_tool_pair_summaries(session::SessionManager& sessions, std::string session_id,
                                                    const std::vector<conversation::Message>& conversation,
                                                    std::vector<std::pair<conversation::Message, std::string>> summaries);

}  // namespace tovan::agent
