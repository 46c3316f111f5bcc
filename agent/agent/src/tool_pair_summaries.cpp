/*
 * Decides how many tool calls a conversation may hold before old ones are summarised, and swaps
 * finished request/response pairs for their summaries. The cutoff comes from a setting or is
 * derived from the model's context limit. apply_tool_pair_summaries finds both messages of a pair
 * by the tool call id, hides them from the agent, and then adds the summary to the session.
 */
#include "tovan/agent/tool_pair_summaries.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include <tovan/agent/log_target.hpp>
#include <tovan/config/config.hpp>
#include <tovan/log/log.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/tokens/context_limit.hpp>

namespace tovan::agent {
namespace {

constexpr std::uint64_t kFallbackContextLimit = 128'000;

// A request and its response carry the same id, so one id finds both halves of the pair.
bool names_call(const conversation::MessageContent& c, const std::string& id) {
  if (const auto* r = std::get_if<conversation::ToolRequest>(&c)) {
    return r->id == id;
  }
  if (const auto* r = std::get_if<conversation::ToolResponse>(&c)) {
    return r->id == id;
  }
  return false;
}

}  // namespace

std::uint64_t computed_tool_call_cutoff(std::uint64_t context_limit, double threshold) {
  // Written as a negated range test so that NaN, which fails every comparison, also falls back to
  // 0.8.
  if (!(threshold > 0.0 && threshold <= 1.0)) {
    threshold = 0.8;
  }
  double budget = static_cast<double>(context_limit) * threshold;
  std::uint64_t tokens = 0;
  // Converting a double that is too large for the integer type is undefined in C++, so the budget
  // is capped first. The test is >= because the integer maximum itself rounds up to 2^64 as a
  // double.
  if (budget >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    tokens = std::numeric_limits<std::uint64_t>::max();
  } else if (budget > 0.0) {
    tokens = static_cast<std::uint64_t>(budget);
  }
  // Saturating: a huge limit still lands on the upper bound.
  std::uint64_t scaled = tokens > std::numeric_limits<std::uint64_t>::max() / 3 ? std::numeric_limits<std::uint64_t>::max()
                                                                                : tokens * 3;
  // For example, a limit of 128,000 at 0.8 gives 102,400 tokens, times 3 is 307,200, and divided
  // by 20,000 is 15 calls. A limit of 10,000 would give 1 and is raised to 10.
  return std::clamp<std::uint64_t>(scaled / 20'000, 10, 500);
}

async::Task<std::uint64_t> tool_call_cutoff(Agent& agent, provider::ModelConfig config) {
  auto& settings = config::Config::global();
  // An explicit setting is returned as it is, without the 10 to 500 bounds that the computed value
  // gets.
  if (auto set = settings.get_param<std::uint64_t>("TOVAN_TOOL_CALL_CUTOFF")) {
    co_return *set;
  }
  std::uint64_t limit = kFallbackContextLimit;
  if (auto provider = agent.provider()) {
    auto known = co_await tokens::configured_context_limit(**provider, config.model_name);
    if (known) {
      limit = *known;
    }
  }
  auto threshold = settings.get_param<double>("TOVAN_AUTO_COMPACT_THRESHOLD");
  co_return computed_tool_call_cutoff(limit, threshold ? *threshold : 0.8);
}

std::uint64_t count_tool_requests(const std::vector<conversation::Message>& messages) {
  std::uint64_t n = 0;
  for (const auto& m : messages) {
    n += static_cast<std::uint64_t>(std::count_if(m.content.begin(), m.content.end(), [](const auto& c) {
      return std::holds_alternative<conversation::ToolRequest>(c);
    }));
  }
  return n;
}

std::vector<std::string> tool_pair_message_ids(const std::vector<conversation::Message>& messages, const std::string& tool_id) {
  std::vector<std::string> ids;
  for (const auto& m : messages) {
    // A message without an id cannot be addressed in the session store, so it is left out and its
    // pair then counts as incomplete.
    if (!m.id) {
      continue;
    }
    if (std::any_of(m.content.begin(), m.content.end(), [&](const auto& c) { return names_call(c, tool_id); })) {
      ids.push_back(*m.id);
    }
  }
  return ids;
}

async::Task<Result<void>> apply_tool_pair_summaries(session::SessionManager& sessions, std::string session_id,
                                                    const std::vector<conversation::Message>& conversation,
                                                    std::vector<std::pair<conversation::Message, std::string>> summaries) {
  for (auto& [summary, tool_id] : summaries) {
    auto ids = tool_pair_message_ids(conversation, tool_id);
    // Exactly two messages must match. If the request or the response is absent, or both sit in
    // one message, the summary is skipped and the originals stay visible.
    if (ids.size() != 2) {
      log::warn(kLogTarget, fmt::format("Expected a tool request/reply pair, but found {} matching messages", ids.size()));
      continue;
    }
    // The pair is hidden rather than deleted, and the summary is added only after both updates
    // succeed. The first error ends the whole run, so later summaries are not applied.
    for (const auto& id : ids) {
      auto hidden = co_await sessions.update_message_metadata(
          session_id, id, [](conversation::MessageMetadata& m) { m.agent_visible = false; });
      if (!hidden) {
        co_return std::unexpected(session::to_error(hidden.error()));
      }
    }
    auto stored = co_await sessions.add_message(session_id, std::move(summary));
    if (!stored) {
      co_return std::unexpected(session::to_error(stored.error()));
    }
  }
  co_return Result<void>{};
}

}  // namespace tovan::agent
