#pragma once
// The usage a client is told of a session: how full its context is and what the session
// consumed, as the protocol's "usage_update" and as the program's own one.

#include <cstdint>
#include <optional>

#include <tovan/acp_protocol/errors.hpp>
#include <tovan/acp_protocol/prompt_records.hpp>

namespace tovan::session_record {
struct Session;
}  // namespace tovan::session_record

namespace tovan::session {
struct SessionTreeUsage;
}

namespace tovan::acp::server {

struct UsageUpdates {
  Json tovan;     // "_tovan/unstable/session/update": used, contextLimit, accumulated tokens and cost
  Json protocol;  // "session/update": used, size, cost in USD
};

// "used" is the session's total when above 0; the accumulated counts and the cost are
// those of the session with its descendants (`tree`), counts 0 when absent or negative,
// a cost sent only when there is one.
[[nodiscard]] UsageUpdates build_usage_updates(const session_record::Session& session, const session::SessionTreeUsage& tree,
                                               std::uint64_t context_limit);

// The "usage" of a prompt answer: only when the session's total is present and not
// negative; absent or negative input and output count as 0.
[[nodiscard]] std::optional<acp_protocol::PromptUsage> prompt_usage(const session_record::Session& session);

}  // namespace tovan::acp::server
