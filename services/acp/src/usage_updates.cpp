/*
 * Builds the two usage notifications sent for a session and the token usage of a prompt answer.
 * `build_usage_updates` mixes two sources: `used` comes from the session's own total, while
 * accumulated tokens and cost come from the session tree. `prompt_usage` reads the session alone
 * and may give nothing.
 */
#include "tovan/acp/usage_updates.hpp"

#include <tovan/session/session_storage.hpp>
#include <tovan/session_record/session.hpp>

namespace tovan::acp::server {

namespace {

// A missing or negative count becomes 0: nullopt and -5 both give 0, while 12 stays 12.
std::int64_t count_or_zero(const std::optional<std::int32_t>& v) { return v && *v >= 0 ? *v : 0; }
std::int64_t count_or_zero(const std::optional<std::int64_t>& v) { return v && *v >= 0 ? *v : 0; }

}  // namespace

UsageUpdates build_usage_updates(const session_record::Session& session, const session::SessionTreeUsage& tree,
                                 std::uint64_t context_limit) {
  const std::int64_t used = session.usage.total_tokens && *session.usage.total_tokens > 0 ? *session.usage.total_tokens : 0;
  const auto& cost = tree.cost;

  Json own = Json::object();
  own["sessionUpdate"] = "usage_update";
  own["used"] = used;
  own["contextLimit"] = context_limit;
  own["accumulatedInputTokens"] = count_or_zero(tree.input_tokens);
  own["accumulatedOutputTokens"] = count_or_zero(tree.output_tokens);
  // Without a known cost the key is left out of both updates, not sent as null or 0.
  if (cost) own["accumulatedCost"] = *cost;

  Json protocol = Json::object();
  protocol["sessionUpdate"] = "usage_update";
  protocol["used"] = used;
  protocol["size"] = context_limit;
  if (cost) protocol["cost"] = Json{{"amount", *cost}, {"currency", "USD"}};
  return {std::move(own), std::move(protocol)};
}

std::optional<acp_protocol::PromptUsage> prompt_usage(const session_record::Session& session) {
  const auto& total = session.usage.total_tokens;
  // A missing or negative total means no usage at all, but a total of 0 still yields a value.
  if (!total || *total < 0) return std::nullopt;
  return acp_protocol::PromptUsage{.total_tokens = *total,
                                   .input_tokens = count_or_zero(session.usage.input_tokens),
                                   .output_tokens = count_or_zero(session.usage.output_tokens)};
}

}  // namespace tovan::acp::server
